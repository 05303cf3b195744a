-- Only in the new process that reopened the folder: the identity goes on after the last value
-- handed out, and a transaction commits there as well.
START TRANSACTION;
INSERT INTO Customers (Name, City) VALUES ('Finn', 'Bergen');
INSERT INTO Orders (OrderNo, CustomerId, Code, Qty) VALUES (8, 7, 'P3', 1);
COMMIT;
SELECT C.Id, C.Name, O.OrderNo, P.Title
FROM Customers C INNER JOIN Orders O ON O.CustomerId = C.Id
INNER JOIN Products P ON P.Code = O.Code
WHERE C.City = 'Bergen';
