-- Views over a table whose columns change; a new process reopens the folder (viewsreopened.sql) and
-- reads the same views again, compiled afresh from their stored texts.
CREATE DATABASE Shown PATH 'Shown';
--#use Shown
CREATE TABLE Base (ID INTEGER NOT NULL, A INTEGER, C VARCHAR(10), PRIMARY KEY (ID));
INSERT INTO Base VALUES (1, 10, 'x');
INSERT INTO Base VALUES (2, 20, 'y');
CREATE VIEW Plain AS SELECT ID, A, C FROM Base WHERE A > 0;
CREATE VIEW Upper AS SELECT C, A FROM Plain WHERE ID > 0;
SELECT * FROM Upper ORDER BY A;
ALTER TABLE Base ADD COLUMN N INTEGER DEFAULT 5 AT 1, RENAME COLUMN C TO Note;
SELECT * FROM Plain ORDER BY ID;
SELECT * FROM Upper ORDER BY A;
