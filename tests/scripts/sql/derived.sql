-- Derived tables and views over them, read by an ordinary user: a derived table reads with the
-- rights of whoever's query holds it, a view with its owner's, never with the engine's own.
CREATE DATABASE Vault PATH 'Vault';
CREATE USER Mallory PASSWORD 'm1';
CREATE USER Eve PASSWORD 'e1';
GRANT CREATE ON DATABASE Vault TO Mallory;
GRANT CREATE ON DATABASE Vault TO Eve;
--#use Vault
CREATE TABLE Secrets (Id INTEGER, Note VARCHAR(20));
INSERT INTO Secrets VALUES (1, 'launch code');
REVOKE SELECT ON TABLE Secrets FROM Public;
GRANT SELECT ON TABLE Secrets TO Eve;

-- Without Select on the table, Mallory reads it neither in a derived table nor through a view of
-- his own over one.
--#session mallory Mallory m1
--#use Vault
SELECT Id, Note FROM Secrets;
SELECT Id, Note FROM (SELECT Id, Note FROM Secrets) AS D;
SELECT COUNT(*) AS N FROM (SELECT Id FROM (SELECT Id FROM Secrets) AS Inner1) AS Outer1;
SELECT Id FROM Secrets WHERE Id IN (SELECT Id FROM (SELECT Id FROM Secrets) AS D);
CREATE VIEW Peek AS SELECT Id, Note FROM (SELECT Id, Note FROM Secrets) AS D;
SELECT Id, Note FROM Peek;

-- Eve may read it, and her view over a derived table lends her rights to whom may read the view,
-- for as long as she holds them.
--#session eve Eve e1
--#use Vault
SELECT Id, Note FROM (SELECT Id, Note FROM Secrets) AS D;
CREATE VIEW Shared AS SELECT Id, Note FROM (SELECT Id, Note FROM Secrets) AS D;
--#session main
REVOKE SELECT ON VIEW Shared FROM Public;
GRANT SELECT ON VIEW Shared TO Mallory;
--#session mallory
SELECT Id, Note FROM Shared;
SELECT Id FROM (SELECT Id FROM Shared) AS D;
SELECT Id, Note FROM (SELECT Id, Note FROM Shared) AS D WHERE Id = 1;
--#session main
REVOKE SELECT ON TABLE Secrets FROM Eve;
--#session mallory
SELECT Id, Note FROM Shared;
SELECT Id FROM (SELECT Id FROM Shared) AS D;
--#session eve
SELECT Id, Note FROM Shared;
