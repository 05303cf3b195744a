-- A session on an embedded database folder: the driver opened the engine on its configuration
-- folder and logged in; the database lives in a folder below it.
CREATE DATABASE Shop PATH 'Shop';
--#use Shop

-- A primary key, NOT NULL, DEFAULT, an identity and a CLOB column. The identity starts from its
-- seed, 0 when none is given, and hands out the seed plus the increment first.
CREATE TABLE Customers (
  Id INTEGER GENERATED ALWAYS AS IDENTITY,
  Name VARCHAR(30) NOT NULL,
  City VARCHAR(20) DEFAULT 'Unknown',
  Notes CLOB,
  PRIMARY KEY (Id)
);
CREATE TABLE Products (
  Code VARCHAR(10) NOT NULL,
  Title VARCHAR(40) NOT NULL,
  Price DECIMAL(19,2) NOT NULL,
  PRIMARY KEY (Code)
);
CREATE TABLE Orders (
  OrderNo INTEGER NOT NULL,
  CustomerId INTEGER NOT NULL,
  Code VARCHAR(10) NOT NULL,
  Qty INTEGER DEFAULT 1 NOT NULL,
  PRIMARY KEY (OrderNo),
  FOREIGN KEY (Code) REFERENCES Products (Code)
);

-- INSERT by VALUES; the identity numbers the customers, the defaults fill what is left out.
INSERT INTO Customers (Name, City, Notes) VALUES ('Ann', 'Oslo', 'Pays by invoice; call before delivery');
INSERT INTO Customers (Name) VALUES ('Bob');
INSERT INTO Customers (Name, City) VALUES ('Cleo', 'Rome');
INSERT INTO Customers (Name, City) VALUES ('Dan', 'Oslo');
SELECT Id, Name, City, Notes FROM Customers ORDER BY Id;

INSERT INTO Products (Code, Title, Price) VALUES ('P1', 'Pen', 1.50);
INSERT INTO Products (Code, Title, Price) VALUES ('P2', 'Pad', 3.25);
INSERT INTO Products (Code, Title, Price) VALUES ('P3', 'Ink', 7);
INSERT INTO Orders (OrderNo, CustomerId, Code, Qty) VALUES (1, 1, 'P1', 10);
INSERT INTO Orders (OrderNo, CustomerId, Code, Qty) VALUES (2, 1, 'P2', 2);
INSERT INTO Orders (OrderNo, CustomerId, Code, Qty) VALUES (3, 2, 'P1', 1);
INSERT INTO Orders (OrderNo, CustomerId, Code, Qty) VALUES (4, 3, 'P3', 3);
INSERT INTO Orders (OrderNo, CustomerId, Code) VALUES (5, 3, 'P2');

-- INSERT by SELECT.
CREATE TABLE Mailing (CustomerId INTEGER NOT NULL, Name VARCHAR(30), PRIMARY KEY (CustomerId));
INSERT INTO Mailing (CustomerId, Name) SELECT Id, Name FROM Customers WHERE City = 'Oslo';
SELECT CustomerId, Name FROM Mailing ORDER BY CustomerId;

-- UPDATE and DELETE.
UPDATE Products SET Price = Price * 2 WHERE Code = 'P3';
UPDATE Orders SET Qty = Qty + 1 WHERE CustomerId = 3;
DELETE FROM Orders WHERE Qty < 2;
UPDATE Customers SET Notes = REPEAT('Ships to the harbour office. ', 400) WHERE Name = 'Cleo';
SELECT Code, Title, Price FROM Products ORDER BY Code;
SELECT OrderNo, CustomerId, Code, Qty FROM Orders ORDER BY OrderNo;

-- A committed transaction keeps its rows; a rolled back one leaves nothing behind.
START TRANSACTION;
INSERT INTO Orders (OrderNo, CustomerId, Code, Qty) VALUES (6, 4, 'P1', 5);
COMMIT;
START TRANSACTION;
INSERT INTO Orders (OrderNo, CustomerId, Code, Qty) VALUES (7, 4, 'P2', 9);
DELETE FROM Orders WHERE OrderNo = 1;
SELECT OrderNo, Qty FROM Orders ORDER BY OrderNo;
ROLLBACK;
SELECT OrderNo, Qty FROM Orders ORDER BY OrderNo;

-- Joins, grouping and ordering.
SELECT O.OrderNo, C.Name, P.Title, O.Qty * P.Price AS Amount
FROM Orders O INNER JOIN Customers C ON C.Id = O.CustomerId
INNER JOIN Products P ON P.Code = O.Code
ORDER BY O.OrderNo;
SELECT C.Name, O.OrderNo
FROM Customers C LEFT OUTER JOIN Orders O ON O.CustomerId = C.Id
ORDER BY C.Name, O.OrderNo;
SELECT CustomerId, COUNT(*) AS Lines, SUM(Qty) AS Items
FROM Orders
GROUP BY CustomerId
HAVING SUM(Qty) > 5
ORDER BY Items;

-- Without an index on CustomerId the rows are scanned; with one the plan shows an index scan.
--#plan
SELECT OrderNo, Qty FROM Orders WHERE CustomerId = 3;
CREATE INDEX ByCustomer ON Orders (CustomerId);
--#plan
SELECT OrderNo, Qty FROM Orders WHERE CustomerId = 3;

-- A view read and written through.
CREATE VIEW OsloCustomers AS SELECT Id, Name, City FROM Customers WHERE City = 'Oslo';
SELECT Id, Name FROM OsloCustomers ORDER BY Id;
UPDATE OsloCustomers SET Name = 'Dana' WHERE Name = 'Dan';
INSERT INTO OsloCustomers (Name, City) VALUES ('Eve', 'Oslo');
SELECT Id, Name FROM OsloCustomers ORDER BY Id;
SELECT Id, Name, City FROM Customers ORDER BY Id;

-- A procedure with an OUT parameter and a result set.
--#separator /
CREATE PROCEDURE CustomerOrders (IN Customer INTEGER, OUT Lines INTEGER)
BEGIN
  DECLARE c CURSOR WITH RETURN FOR s;
  PREPARE s FROM 'SELECT O.OrderNo, P.Title, O.Qty FROM Orders O INNER JOIN Products P ON P.Code = O.Code WHERE O.CustomerId = ? ORDER BY O.OrderNo';
  OPEN c USING Customer;
  SET Lines = ROWCOUNT(c);
END
/
--#separator ;
CALL CustomerOrders(3, ?);

-- Two deliberate errors: a misspelt keyword and an unknown column.
INSERT INTO Orders (OrderNo, CustomerId, Code)
  VALUS (8, 1, 'P1');
SELECT Name, Phone
FROM Customers;

-- Refused by the tables themselves: a duplicate primary key, a missing required value, an order for
-- a product that does not exist and a product that orders still refer to. Nothing is stored or
-- deleted, but the identity value the refused customer took is not handed out again.
INSERT INTO Orders (OrderNo, CustomerId, Code, Qty) VALUES (2, 4, 'P3', 1);
INSERT INTO Customers (City) VALUES ('Rome');
INSERT INTO Orders (OrderNo, CustomerId, Code, Qty) VALUES (9, 4, 'P9', 1);
DELETE FROM Products WHERE Code = 'P1';
