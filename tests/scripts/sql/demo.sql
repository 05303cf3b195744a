-- A small tour of the engine on an embedded database: a table, rows, a query, a transaction
-- rolled back, an index and the plan that uses it, and a procedure.
CREATE DATABASE Demo PATH 'Demo';
--#use Demo

CREATE TABLE Books (
  Id INTEGER GENERATED ALWAYS AS IDENTITY,
  Title VARCHAR(60) NOT NULL,
  Author VARCHAR(40) NOT NULL,
  Published INTEGER,
  Shelf VARCHAR(4) DEFAULT 'A1',
  PRIMARY KEY (Id)
);
INSERT INTO Books (Title, Author, Published) VALUES ('The River Road', 'M. Okafor', 1998);
INSERT INTO Books (Title, Author, Published, Shelf) VALUES ('Salt and Stone', 'L. Varga', 2004, 'B2');
INSERT INTO Books (Title, Author, Published) VALUES ('Night Harbour', 'M. Okafor', 2011);
INSERT INTO Books (Title, Author) VALUES ('Unfinished Maps', 'R. Lind');
SELECT Id, Title, Author, Published, Shelf FROM Books ORDER BY Id;

SELECT Author, COUNT(*) AS Books, MIN(Published) AS First
FROM Books
GROUP BY Author
ORDER BY Author;

START TRANSACTION;
DELETE FROM Books WHERE Author = 'M. Okafor';
ROLLBACK;
SELECT COUNT(*) AS Kept FROM Books;

CREATE INDEX ByAuthor ON Books (Author);
--#plan
SELECT Title FROM Books WHERE Author = 'L. Varga';

--#separator /
CREATE PROCEDURE BooksOf (IN Who VARCHAR(40), OUT Found INTEGER)
BEGIN
  DECLARE c CURSOR WITH RETURN FOR s;
  PREPARE s FROM 'SELECT Title, Published FROM Books WHERE Author = ? ORDER BY Published';
  OPEN c USING Who;
  SET Found = ROWCOUNT(c);
END
/
--#separator ;
CALL BooksOf('M. Okafor', ?);
