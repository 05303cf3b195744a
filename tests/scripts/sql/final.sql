-- What the tables hold at the end. The end-to-end run reads it last; a new process that reopens the
-- folder reads it again and must get the same output.
--#use Shop
SELECT Id, Name, City, CHAR_LENGTH(Notes) AS NoteLength, LEFT(Notes, 28) AS NoteStart
FROM Customers ORDER BY Id;
SELECT Code, Title, Price FROM Products ORDER BY Code;
SELECT OrderNo, CustomerId, Code, Qty FROM Orders ORDER BY OrderNo;
SELECT CustomerId, Name FROM Mailing ORDER BY CustomerId;
SELECT Id, Name FROM OsloCustomers ORDER BY Id;
CALL CustomerOrders(4, ?);
--#plan
SELECT OrderNo, Qty FROM Orders WHERE CustomerId = 3;
VERIFY TABLE Customers;
VERIFY TABLE Products;
VERIFY TABLE Orders;
VERIFY TABLE Mailing;
