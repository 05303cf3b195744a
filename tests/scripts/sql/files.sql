-- Stores and databases never share a folder in a way that loses files: dropping a store deletes the
-- files of its folder, so a store over the configuration's folder or a database's folder (or a
-- folder above them) is not dropped with its files, and one folder holds one database.
CREATE DATABASE Ledger PATH 'Ledger';
--#use Ledger
CREATE TABLE Entries (Id INTEGER, Amount DECIMAL(19,2));
INSERT INTO Entries VALUES (1, 10.50);
--#use
CREATE STORE OverConfig AS LOCAL PATH '';
CREATE STORE OverLedger AS LOCAL PATH 'Ledger';
CREATE STORE OverLedgerAgain AS LOCAL PATH 'Ledger/../Ledger/';
CREATE STORE Beside AS LOCAL PATH 'Beside';
DROP STORE OverConfig;
DROP STORE OverLedger;
DROP STORE OverLedgerAgain;
DROP STORE Beside;
-- Without its files the store goes: nothing is deleted.
DROP STORE OverLedger KEEP CONTENTS;
CREATE DATABASE Copycat PATH 'Ledger';
CREATE DATABASE Copycat2 PATH 'Ledger/';
CREATE DATABASE Elsewhere PATH 'Elsewhere';
ALTER DATABASE Elsewhere PATH 'Ledger';
--#use Ledger
SELECT Id, Amount FROM Entries;
