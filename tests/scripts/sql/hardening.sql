-- Faults once reachable from plain SQL: each section shows the sound behaviour.
CREATE DATABASE Hard PATH 'Hard';
--#use Hard

-- A table another one referenced by a foreign key stays usable after the referencing one is dropped.
CREATE TABLE Parent (Code INTEGER NOT NULL, PRIMARY KEY (Code));
CREATE TABLE Child (No INTEGER NOT NULL, Code INTEGER, PRIMARY KEY (No), FOREIGN KEY (Code) REFERENCES Parent (Code));
INSERT INTO Parent (Code) VALUES (1);
INSERT INTO Parent (Code) VALUES (2);
INSERT INTO Child (No, Code) VALUES (10, 1);
DROP TABLE Child;
SELECT Code FROM Parent ORDER BY Code;
DELETE FROM Parent WHERE Code = 1;
SELECT Code FROM Parent ORDER BY Code;
DROP TABLE Parent;

-- A select-list expression that raises fails the query in every form, never reading NULL.
CREATE TABLE N (ID INTEGER NOT NULL, PRIMARY KEY (ID));
INSERT INTO N (ID) VALUES (1);
SELECT 2147483647 + ID AS X FROM N;
SELECT DISTINCT 2147483647 + ID AS X FROM N;
SELECT 2147483647 + 1 AS X;
SELECT ID + 1 AS X FROM N;

-- The display of the largest double reads back as that double; a larger number still does not.
SELECT CAST(1.7976931348623157E308 AS FLOAT) AS Largest;
SELECT CAST(1.79769313486232E308 AS FLOAT) AS TypedBack;
SELECT CAST('1.79769313486232E308' AS FLOAT) AS FromText;
SELECT CAST(-1.79769313486232E308 AS FLOAT) AS Negative;
SELECT CAST('1.8E308' AS FLOAT) AS TooLarge;

-- RETURN inside IF leaves the function there.
--#separator /
CREATE FUNCTION Sign (IN V INTEGER) RETURNS INTEGER
BEGIN
  IF V < 0 THEN
    RETURN -1;
  ELSEIF V = 0 THEN
    RETURN 0;
  END IF;
  RETURN 1;
END
/
--#separator ;
SELECT Sign(-5) AS Negative, Sign(0) AS Zero, Sign(7) AS Positive;

-- A key on a case-insensitive column compares as the column does.
CREATE TABLE Names (Name VARCHAR(20) COLLATE ENU_CI NOT NULL, PRIMARY KEY (Name));
INSERT INTO Names (Name) VALUES ('alpha');
INSERT INTO Names (Name) VALUES ('ALPHA');
INSERT INTO Names (Name) VALUES ('Beta');
SELECT Name FROM Names ORDER BY Name;
SELECT Name FROM Names WHERE Name = 'BETA';

-- A key column whose collation changes afterwards keys as the column now compares.
CREATE TABLE Later (Name VARCHAR(20) NOT NULL, PRIMARY KEY (Name));
INSERT INTO Later (Name) VALUES ('alpha');
INSERT INTO Later (Name) VALUES ('Beta');
ALTER TABLE Later ALTER COLUMN Name AS VARCHAR(20) COLLATE ENU_CI NOT NULL;
INSERT INTO Later (Name) VALUES ('ALPHA');
SELECT Name FROM Later ORDER BY Name;
SELECT Name FROM Later WHERE Name = 'BETA';
VERIFY TABLE Later;

-- A table made from the logs of published tables holds one row per logged change, in order.
CREATE TABLE Logged (K INTEGER NOT NULL, V INTEGER, PRIMARY KEY (K));
PUBLISH DATABASE Hard TABLES Logged BY ROW;
INSERT INTO Logged (K, V) VALUES (1, 10);
UPDATE Logged SET V = 11 WHERE K = 1;
DELETE FROM Logged WHERE K = 1;
CREATE TABLE Changes FROM PUBLISHED UPDATES TABLES Logged;
SELECT TableName, UpdateType FROM Changes ORDER BY UpdateTimeStamp;
CREATE TABLE Unknown FROM PUBLISHED UPDATES TABLES Nowhere;
UNPUBLISH DATABASE Hard;

-- IN and NOT IN over items of other types answer through an index (I, D, F) as without one (J, E, G):
-- each item compares with the column in the column's type.
CREATE TABLE Mixed (ID INTEGER NOT NULL, I INTEGER, J INTEGER, D DECIMAL(10,4), E DECIMAL(10,4), F FLOAT, G FLOAT, PRIMARY KEY (ID));
CREATE INDEX ByI ON Mixed (I);
CREATE INDEX ByD ON Mixed (D);
CREATE INDEX ByF ON Mixed (F);
INSERT INTO Mixed VALUES (1, 1, 1, 1.0, 1.0, 1.0, 1.0);
INSERT INTO Mixed VALUES (2, 2, 2, 2.5, 2.5, 2.5, 2.5);
INSERT INTO Mixed VALUES (3, 3, 3, 3.0, 3.0, 3.00001, 3.00001);
INSERT INTO Mixed VALUES (4, NULL, NULL, NULL, NULL, NULL, NULL);
SELECT ID FROM Mixed WHERE I IN (2.5, 3.0, CAST(NULL AS INTEGER)) ORDER BY ID;
SELECT ID FROM Mixed WHERE J IN (2.5, 3.0, CAST(NULL AS INTEGER)) ORDER BY ID;
SELECT ID FROM Mixed WHERE I NOT IN (2.5, 3.0, CAST(NULL AS INTEGER)) ORDER BY ID;
SELECT ID FROM Mixed WHERE J NOT IN (2.5, 3.0, CAST(NULL AS INTEGER)) ORDER BY ID;
SELECT ID FROM Mixed WHERE D IN (CAST(3.00001 AS FLOAT), 2, CAST(NULL AS FLOAT)) ORDER BY ID;
SELECT ID FROM Mixed WHERE E IN (CAST(3.00001 AS FLOAT), 2, CAST(NULL AS FLOAT)) ORDER BY ID;
SELECT ID FROM Mixed WHERE F IN (CAST(3.00001 AS DECIMAL(10,4)), 2.5, CAST(NULL AS INTEGER)) ORDER BY ID;
SELECT ID FROM Mixed WHERE G IN (CAST(3.00001 AS DECIMAL(10,4)), 2.5, CAST(NULL AS INTEGER)) ORDER BY ID;
SELECT ID FROM Mixed WHERE F NOT IN (CAST(3.00001 AS DECIMAL(10,4)), 1, CAST(NULL AS INTEGER)) ORDER BY ID;
SELECT ID FROM Mixed WHERE G NOT IN (CAST(3.00001 AS DECIMAL(10,4)), 1, CAST(NULL AS INTEGER)) ORDER BY ID;
SELECT ID FROM Mixed WHERE I IN (CAST(NULL AS INTEGER), CAST(NULL AS FLOAT)) ORDER BY ID;
SELECT ID FROM Mixed WHERE J NOT IN (CAST(NULL AS INTEGER), CAST(NULL AS FLOAT)) ORDER BY ID;

-- Views follow their table's alterations: a renamed column is renamed in their texts (a view's own
-- columns keep their names), and another session's views read the columns they name after columns
-- are added, moved and dropped before them.
CREATE TABLE Base (ID INTEGER NOT NULL, A INTEGER, C VARCHAR(10), PRIMARY KEY (ID));
INSERT INTO Base VALUES (1, 10, 'x');
INSERT INTO Base VALUES (2, 20, 'y');
CREATE VIEW Plain AS SELECT ID, A, C FROM Base WHERE A > 0;
CREATE VIEW Named AS SELECT Base.C AS Text, A FROM Base;
CREATE VIEW Upper AS SELECT C, A FROM Plain WHERE ID > 0;
CREATE VIEW Every AS SELECT * FROM Base;
--#session other Administrator TrovaStart
--#use Hard
SELECT * FROM Upper ORDER BY A;
--#session main
ALTER TABLE Base ADD COLUMN N INTEGER DEFAULT 5 AT 1;
--#session other
SELECT * FROM Plain ORDER BY ID;
SELECT * FROM Upper ORDER BY A;
SELECT * FROM Every ORDER BY ID;
UPDATE Upper SET A = 11 WHERE C = 'x';
SELECT * FROM Base ORDER BY ID;
--#session main
ALTER TABLE Base RENAME COLUMN C TO Note, RENAME COLUMN A TO Amount;
SELECT Name, Definition FROM Information.Views WHERE Name IN ('Plain', 'Named', 'Upper') ORDER BY Name;
SELECT * FROM Plain ORDER BY ID;
SELECT * FROM Named ORDER BY A;
SELECT * FROM Upper ORDER BY A;
SELECT * FROM Every ORDER BY ID;
--#session other
SELECT * FROM Upper ORDER BY A;
INSERT INTO Plain (ID, A, C) VALUES (3, 30, 'z');
SELECT * FROM Base ORDER BY ID;
--#session main
ALTER TABLE Base DROP COLUMN N, ALTER COLUMN Note MOVE TO 1;
--#session other
SELECT * FROM Plain ORDER BY ID;
SELECT * FROM Named ORDER BY A;
SELECT * FROM Every ORDER BY ID;
--#session main
