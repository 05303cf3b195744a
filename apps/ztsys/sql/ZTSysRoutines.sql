-- The co-operative's routines and views. Statements are separated by a line holding "!" alone.
-- The price of one bag on aDate: the price whose period holds the date, the latest start first; 0 when
-- no price covers it.
CREATE FUNCTION ValueOfBag (IN aDate DATE) RETURNS FLOAT
BEGIN
  DECLARE Result FLOAT DEFAULT 0;
  DECLARE c CURSOR FOR s;
  PREPARE s FROM 'SELECT COALESCE(MAX(P.ValueOfBag), 0) AS Price FROM Prices P WHERE P.DateStart <= ? AND (P.DateEnd IS NULL OR P.DateEnd >= ?) AND P.DateStart = (SELECT MAX(Q.DateStart) FROM Prices Q WHERE Q.DateStart <= ? AND (Q.DateEnd IS NULL OR Q.DateEnd >= ?))';
  OPEN c USING aDate, aDate, aDate, aDate;
  FETCH FIRST FROM c INTO Result;
  CLOSE c;
  RETURN COALESCE(Result, 0);
END
!
-- The next co-operative number of a society: its station mark, a hyphen and its next serial of at least
-- four digits. "-no society-" for an identity that names no society.
CREATE FUNCTION NewZTIDNum (IN aSocietiesID INTEGER) RETURNS VARCHAR(20)
BEGIN
  DECLARE Found INTEGER DEFAULT 0;
  DECLARE Serial INTEGER DEFAULT 0;
  DECLARE Mark VARCHAR(20) DEFAULT '';
  DECLARE c CURSOR FOR s;
  DECLARE d CURSOR FOR t;
  PREPARE s FROM 'SELECT COUNT(*) AS Found FROM Societies WHERE ID = ?';
  OPEN c USING aSocietiesID;
  FETCH FIRST FROM c INTO Found;
  CLOSE c;
  IF COALESCE(Found, 0) = 0 THEN
    RETURN '-no society-';
  END IF;
  EXECUTE IMMEDIATE 'UPDATE Societies SET LastZTIDSerial = COALESCE(LastZTIDSerial, 0) + 1 WHERE ID = ?' USING aSocietiesID;
  PREPARE t FROM 'SELECT COALESCE(SocietiesStationMark, '''') AS Mark, LastZTIDSerial AS Serial FROM Societies WHERE ID = ?';
  OPEN d USING aSocietiesID;
  FETCH FIRST FROM d INTO Mark, Serial;
  CLOSE d;
  IF Serial < 10000 THEN
    RETURN Mark + '-' + SUBSTRING(CAST(10000 + Serial AS VARCHAR(10)) FROM 2 FOR 4);
  END IF;
  RETURN Mark + '-' + CAST(Serial AS VARCHAR(10));
END
!
-- The first day of the co-operative's year; the internal-variables window redefines it from row 157.
CREATE FUNCTION YearStartDate () RETURNS DATE
BEGIN
  DECLARE RESULT DATE DEFAULT CAST('2026-10-01' AS DATE);
  RETURN RESULT;
END
!
CREATE VIEW YearStartDateFunc AS SELECT YearStartDate() AS YearStartDate FROM Resources WHERE ID = 157
!
-- The defaults of a new membership: the year's start and the amounts kept as internal variables.
CREATE FUNCTION MembershipStartDate () RETURNS DATE
BEGIN
  RETURN YearStartDate();
END
!
CREATE FUNCTION InternalAmount (IN aName VARCHAR(100)) RETURNS FLOAT
BEGIN
  DECLARE Result FLOAT DEFAULT 0;
  DECLARE c CURSOR FOR s;
  PREPARE s FROM 'SELECT COALESCE(MAX(CAST(CAST(SQLStr AS VARCHAR(40)) AS FLOAT)), 0) AS Amount FROM Resources WHERE Name = ? AND "Current" = TRUE';
  OPEN c USING aName;
  FETCH FIRST FROM c INTO Result;
  CLOSE c;
  RETURN COALESCE(Result, 0);
END
!
CREATE FUNCTION DefaultShareCapital () RETURNS FLOAT
BEGIN
  RETURN InternalAmount('DefaultShareCapital');
END
!
CREATE FUNCTION DefaultEntranceFee () RETURNS FLOAT
BEGIN
  RETURN InternalAmount('DefaultEntranceFee');
END
!
CREATE FUNCTION DefaultDues () RETURNS FLOAT
BEGIN
  RETURN InternalAmount('DefaultDues');
END
!
-- Merges the second society into the first: every row of the second moves to the first, then the second
-- is deleted. The same identity twice, or one that names no society, changes nothing.
CREATE PROCEDURE MergeSocieties (IN aFirstID INTEGER, IN aSecondID INTEGER)
BEGIN
  DECLARE KeepID INTEGER DEFAULT 0;
  DECLARE DropID INTEGER DEFAULT 0;
  DECLARE Found INTEGER DEFAULT 0;
  DECLARE c CURSOR FOR s;
  SET KeepID = aFirstID;
  SET DropID = aSecondID;
  PREPARE s FROM 'SELECT COUNT(*) AS Found FROM Societies WHERE ID IN (?, ?)';
  OPEN c USING KeepID, DropID;
  FETCH FIRST FROM c INTO Found;
  CLOSE c;
  IF Found = 2 AND KeepID <> DropID THEN
  EXECUTE IMMEDIATE 'UPDATE People SET SocietiesID = ? WHERE SocietiesID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE CoopTransactions SET SocietiesID = ? WHERE SocietiesID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE MembershipDetails SET SocietiesID = ? WHERE SocietiesID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE FarmFields SET SocietiesID = ? WHERE SocietiesID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE Caretakers SET SocietiesID = ? WHERE SocietiesID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE Inspections SET SocietiesID = ? WHERE SocietiesID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE SocietyElections SET SocietiesID = ? WHERE SocietiesID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE FarmerDeliveries SET SocietiesID = ? WHERE SocietiesID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE PrimaryEvacuations SET SocietiesID = ? WHERE SocietiesID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE Advances SET SocietiesID = ? WHERE SocietiesID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE LandmappRawData SET SocietiesID = ? WHERE SocietiesID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE Comments SET LinkID = ? WHERE LinkTable = ''Societies'' AND LinkID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE FileNotes SET LinkID = ? WHERE LinkTable = ''Societies'' AND LinkID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE Images SET LinkID = ? WHERE LinkTable = ''Societies'' AND LinkID = ?' USING KeepID, DropID;
    EXECUTE IMMEDIATE 'DELETE FROM Societies WHERE ID = ?' USING DropID;
  END IF;
END
!
-- Merges the second person into the first (the windows ask "...record will be kept" of the first): every
-- row of the second moves to the first, its farmer row is taken over when the first has none, then the
-- second is deleted. The same identity twice, or one that names no person, changes nothing.
CREATE PROCEDURE MergePeople (IN aFirstID INTEGER, IN aSecondID INTEGER)
BEGIN
  DECLARE KeepID INTEGER DEFAULT 0;
  DECLARE DropID INTEGER DEFAULT 0;
  DECLARE Found INTEGER DEFAULT 0;
  DECLARE c CURSOR FOR s;
  DECLARE d CURSOR FOR t;
  SET KeepID = aFirstID;
  SET DropID = aSecondID;
  PREPARE s FROM 'SELECT COUNT(*) AS Found FROM People WHERE ID IN (?, ?)';
  OPEN c USING KeepID, DropID;
  FETCH FIRST FROM c INTO Found;
  CLOSE c;
  IF Found = 2 AND KeepID <> DropID THEN
  EXECUTE IMMEDIATE 'UPDATE CoopTransactions SET FarmersID = ? WHERE FarmersID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE MembershipDetails SET FarmersID = ? WHERE FarmersID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE FarmFields SET FarmersID = ? WHERE FarmersID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE Caretakers SET FarmersID = ? WHERE FarmersID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE Inspections SET FarmersID = ? WHERE FarmersID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE FarmerDeliveries SET FarmersID = ? WHERE FarmersID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE Inspections SET InspectorID = ? WHERE InspectorID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE Phones SET LinkID = ? WHERE LinkTable = ''People'' AND LinkID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE EmailAddresses SET LinkID = ? WHERE LinkTable = ''People'' AND LinkID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE Addresses SET LinkID = ? WHERE LinkTable = ''People'' AND LinkID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE Comments SET LinkID = ? WHERE LinkTable IN (''People'', ''Farmers'') AND LinkID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE FileNotes SET LinkID = ? WHERE LinkTable IN (''People'', ''Farmers'') AND LinkID = ?' USING KeepID, DropID;
  EXECUTE IMMEDIATE 'UPDATE Images SET LinkID = ? WHERE LinkTable IN (''People'', ''Farmers'') AND LinkID = ?' USING KeepID, DropID;
  PREPARE t FROM 'SELECT COUNT(*) AS Found FROM Farmers WHERE ID = ?';
  OPEN d USING KeepID;
  FETCH FIRST FROM d INTO Found;
  CLOSE d;
  IF Found = 0 THEN
    EXECUTE IMMEDIATE 'UPDATE Farmers SET ID = ? WHERE ID = ?' USING KeepID, DropID;
  ELSE
    EXECUTE IMMEDIATE 'DELETE FROM Farmers WHERE ID = ?' USING DropID;
  END IF;
    EXECUTE IMMEDIATE 'DELETE FROM People WHERE ID = ?' USING DropID;
  END IF;
END
!
-- The two summaries: a society's membership in the current year, and a depot's bags by week.
CREATE VIEW SocietyMembershipSummary AS SELECT S.ID AS SocietiesID, S.Name AS Society,
  COUNT(F.ID) AS Farmers, SUM(CASE WHEN F.CoopMember THEN 1 ELSE 0 END) AS CoopMembers,
  SUM(CASE WHEN F."Current" THEN 1 ELSE 0 END) AS CurrentFarmers
  FROM Societies S LEFT OUTER JOIN People P ON P.SocietiesID = S.ID LEFT OUTER JOIN Farmers F ON F.ID = P.ID
  GROUP BY S.ID, S.Name
!
CREATE VIEW DepotWeeklySummary AS SELECT DepotsID, WkNum, SUM(BagsSent) AS PrimaryEvacuations,
  SUM(Credit) AS Credit, SUM(FieldBalance) AS FieldBalance FROM PrimaryEvacuations GROUP BY DepotsID, WkNum
!
-- ---- Farm-mapping CSV import ----
-- Reads the CSV file aFileName of the store "DataImports" (a header line naming columns of
-- LandmappRawData, dates as yyyy-mm-dd) into LandmappRawData, which then holds that file's rows only;
-- links each zone to the society of that name and each gender to its type. aWarning when a zone names
-- no society. The file is then renamed to its name + "loaded". The name goes into the statements
-- quoted as a name, its quotes doubled.
CREATE PROCEDURE ImportLandMappCSVFile (IN aFileName VARCHAR(200), OUT aMessage VARCHAR(400), OUT aWarning BOOLEAN)
BEGIN
  DECLARE RowsRead INTEGER DEFAULT 0;
  DECLARE Unlinked INTEGER DEFAULT 0;
  DECLARE Quoted VARCHAR(420) DEFAULT '';
  DECLARE c CURSOR FOR s;
  SET aWarning = FALSE;
  IF COALESCE(aFileName, '') = '' THEN
    RAISE ERROR CODE 10001 MESSAGE 'No CSV file name given';
  END IF;
  SET Quoted = REPLACE('"' WITH '""' IN REPLACE('''' WITH '''''' IN aFileName));
  EXECUTE IMMEDIATE 'DELETE FROM LandmappRawData';
  EXECUTE IMMEDIATE 'IMPORT TABLE LandmappRawData FROM "' + Quoted + '" IN STORE "DataImports" FORMAT DELIMITED USE HEADERS';
  EXECUTE IMMEDIATE 'UPDATE LandmappRawData SET ImportedFile = ?, ID = COALESCE(ID, 0), DataAdded = FALSE' USING aFileName;
  EXECUTE IMMEDIATE 'UPDATE LandmappRawData SET SocietiesID = (SELECT MIN(S.ID) FROM Societies S WHERE UPPER(S.Name) = UPPER(TRIM(BOTH '' '' FROM LandmappRawData.Zone))) WHERE SocietiesID IS NULL';
  EXECUTE IMMEDIATE 'UPDATE LandmappRawData SET GenderID = (SELECT MIN(T.ID) FROM Types T WHERE T.LinkTable = ''People'' AND T.LinkField = ''GenderID'' AND UPPER(T.Name) = UPPER(TRIM(BOTH '' '' FROM LandmappRawData.Gender))) WHERE GenderID IS NULL';
  PREPARE s FROM 'SELECT COUNT(*) AS RowsRead, SUM(CASE WHEN SocietiesID IS NULL THEN 1 ELSE 0 END) AS Unlinked FROM LandmappRawData';
  OPEN c;
  FETCH FIRST FROM c INTO RowsRead, Unlinked;
  CLOSE c;
  SET aWarning = COALESCE(Unlinked, 0) > 0;
  EXECUTE IMMEDIATE 'RENAME FILE "' + Quoted + '" IN STORE "DataImports" TO "' + Quoted + 'loaded"';
  SET aMessage = CAST(RowsRead AS VARCHAR(10)) + ' rows read from "' + aFileName + '", ' + CAST(COALESCE(Unlinked, 0) AS VARCHAR(10)) + ' without a society';
END
