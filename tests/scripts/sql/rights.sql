-- Two users of one engine: the administrator, whose database and table these are, and Mallory, an
-- ordinary user with some rights on them. Nothing Mallory may do lifts him to more rights.
CREATE DATABASE Vault PATH 'Vault';
CREATE USER Mallory PASSWORD 'm1';
GRANT CREATE, ALTER ON DATABASE Vault TO Mallory;
--#use Vault
CREATE TABLE Secrets (Id INTEGER, Note VARCHAR(20));
INSERT INTO Secrets VALUES (1, 'launch code');
GRANT CREATE, ALTER ON TABLE Secrets TO Mallory;
--#separator !
CREATE PROCEDURE Tidy () BEGIN END!
CREATE FUNCTION Answer () RETURNS INTEGER BEGIN RETURN 42; END!
--#separator ;

--#session mallory Mallory m1
--#use Vault
-- A trigger runs as its table's owner: Create and Alter on the table let nobody else add or change
-- one.
--#separator !
CREATE TRIGGER Up BEFORE INSERT ON Secrets
BEGIN
  EXECUTE IMMEDIATE 'GRANT Administrators TO Mallory';
END!
-- A routine runs as its owner: Alter on the database lets nobody else rewrite it.
ALTER PROCEDURE Tidy ()
BEGIN
  EXECUTE IMMEDIATE 'GRANT Administrators TO Mallory';
END!
ALTER FUNCTION Answer () RETURNS INTEGER
BEGIN
  EXECUTE IMMEDIATE 'GRANT Administrators TO Mallory';
  RETURN 0;
END!
--#separator ;
CALL Tidy();
SELECT Answer() AS A FROM Secrets;
INSERT INTO Secrets VALUES (2, 'more');
--#use
CREATE USER Eve PASSWORD 'e1';

-- On his own table he adds triggers as he likes, and they run as him.
--#use Vault
CREATE TABLE Notes (Id INTEGER);
--#separator !
CREATE TRIGGER Count BEFORE INSERT ON Notes
BEGIN
  EXECUTE IMMEDIATE 'GRANT Administrators TO Mallory';
END!
--#separator ;
INSERT INTO Notes VALUES (1);
SELECT Id FROM Notes;

-- The administrator makes him one for a while, then takes it back: his open session loses the
-- rights at once.
--#session main
GRANT Administrators TO Mallory;
--#session mallory
--#use
CREATE USER Eve PASSWORD 'e1';
--#session main
REVOKE Administrators FROM Mallory;
--#session mallory
GRANT Administrators TO Eve;
CREATE USER Trudy PASSWORD 't1';

-- Table rights through a role end with the role, in his open session too.
--#session main
CREATE ROLE Readers;
GRANT Readers TO Mallory;
--#use Vault
REVOKE SELECT ON TABLE Secrets FROM Public;
GRANT SELECT ON TABLE Secrets TO Readers;
--#session mallory
--#use Vault
SELECT Id, Note FROM Secrets;
--#session main
--#use
REVOKE Readers FROM Mallory;
--#session mallory
SELECT Id, Note FROM Secrets;

-- Database rights taken while the database is open end there too.
CREATE TABLE Scratch (Id INTEGER);
--#session main
REVOKE CREATE ON DATABASE Vault FROM Mallory;
--#session mallory
CREATE TABLE Scratch2 (Id INTEGER);

-- A view reads with its owner's rights: Mallory's view over the administrator's table stops
-- reading once he may no longer read the table.
--#session main
GRANT CREATE ON DATABASE Vault TO Mallory;
--#use Vault
GRANT SELECT ON TABLE Secrets TO Mallory;
--#session mallory
CREATE VIEW Peek AS SELECT Id, Note FROM Secrets;
SELECT Id, Note FROM Peek;
--#session main
REVOKE SELECT ON TABLE Secrets FROM Mallory;
--#session mallory
SELECT Id, Note FROM Peek;
-- Nor does a new view lend him rights he does not hold.
CREATE VIEW Peek2 AS SELECT Id, Note FROM Secrets;
SELECT Id, Note FROM Peek2;

-- COMPARE DATABASE shows the definitions of what it compares: only of what the user may read.
--#session main
--#use
CREATE DATABASE Mine PATH 'Mine';
GRANT SELECT ON DATABASE Mine TO Mallory;
CREATE DATABASE Hidden PATH 'Hidden';
REVOKE SELECT ON DATABASE Hidden FROM Public;
--#session mallory
--#use
COMPARE DATABASE Mine TO Hidden;
COMPARE DATABASE Mine TO Vault;
COMPARE DATABASE Mine TO Mine;

-- Store files are read with Select on the store, written new with Create and replaced only with
-- Drop as well, whatever statement writes them.
--#session main
--#use
CREATE STORE Vaults AS LOCAL PATH 'Vaults';
CREATE STORE Drop AS LOCAL PATH 'Drop';
GRANT ALL PRIVILEGES ON DATABASE Mine TO Mallory;
GRANT CREATE ON STORE Drop TO Mallory;
--#use Vault
BACKUP DATABASE Vault AS Nightly TO STORE Vaults;
EXPORT TABLE Secrets TO "secrets.csv" IN STORE Vaults;
--#session mallory
--#use Mine
CREATE TABLE Mine1 (Id INTEGER);
INSERT INTO Mine1 VALUES (7);
-- Select alone on Vaults: no backup, export or update file over the administrator's, nor beside.
BACKUP DATABASE Mine AS Nightly TO STORE Vaults;
BACKUP DATABASE Mine AS Fresh TO STORE Vaults;
EXPORT TABLE Mine1 TO "secrets.csv" IN STORE Vaults;
SAVE UPDATES FOR DATABASE Mine AS U1 TO STORE Vaults;
-- Create on Drop: new files, but none replaced.
BACKUP DATABASE Mine AS Mine1 TO STORE Drop;
BACKUP DATABASE Mine AS Mine1 TO STORE Drop;
EXPORT TABLE Mine1 TO "mine.csv" IN STORE Drop;
EXPORT TABLE Mine1 TO "mine.csv" IN STORE Drop;
-- A backup of another database goes into his only with rights on that database; his own does.
--#use
RESTORE DATABASE Mine FROM Nightly IN STORE Vaults;
RESTORE DATABASE Mine FROM Mine1 IN STORE Drop;
--#use Mine
SELECT Id FROM Mine1;
-- SAVE UPDATES carries new rows only of tables he may read.
--#session main
--#use Mine
CREATE TABLE Theirs (Id INTEGER);
REVOKE SELECT ON TABLE Theirs FROM Public;
--#session mallory
SAVE UPDATES FOR DATABASE Mine AS U2 TO STORE Drop;
SAVE UPDATES FOR DATABASE Mine AS U3 TO STORE Drop TABLES Mine1;
