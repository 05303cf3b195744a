-- The views of views.sql in a new process: their texts carry the renamed column, their columns read
-- the table's columns where these now stand, through more alterations.
--#use Shown
SELECT Name, Definition FROM Information.Views ORDER BY Name;
SELECT * FROM Plain ORDER BY ID;
SELECT * FROM Upper ORDER BY A;
ALTER TABLE Base RENAME COLUMN A TO Amount, ALTER COLUMN Note MOVE TO 1;
SELECT * FROM Upper ORDER BY A;
UPDATE Plain SET A = 21 WHERE C = 'y';
SELECT * FROM Base ORDER BY ID;
ALTER TABLE Base DROP COLUMN N;
SELECT * FROM Plain ORDER BY ID;
