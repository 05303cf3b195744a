-- The rows ZTSys needs before its first log-on: types and states (some with fixed identities the
-- windows write), the business objects, the resources and the internal variables. Statements are
-- separated by a line holding "!" alone.
-- ---- Resource locations and components ----
INSERT INTO Types (Name, LinkTable, LinkField) VALUES
  ('Program Resource', 'Resources', 'LocationID'), ('Entity', 'Resources', 'LocationID'),
  ('Record', 'Resources', 'LocationID'), ('Scheduler', 'Resources', 'LocationID'),
  ('System', 'Resources', 'LocationID'), ('Treeview', 'Resources', 'LocationID'),
  ('Internal', 'Resources', 'LocationID')
!
INSERT INTO Types (Name, LinkTable, LinkField) VALUES
  ('Grid', 'Resources', 'ComponentID'), ('Report', 'Resources', 'ComponentID'),
  ('Save PDF', 'Resources', 'ComponentID'), ('Save Excel', 'Resources', 'ComponentID'),
  ('Chart', 'Resources', 'ComponentID'), ('Cube', 'Resources', 'ComponentID'),
  ('Kanban Board', 'Resources', 'ComponentID'), ('Dataviewer', 'Resources', 'ComponentID'),
  ('WorkSurface', 'Resources', 'ComponentID'), ('Calendar WorkSurface', 'Resources', 'ComponentID'),
  ('SQL Text', 'Resources', 'ComponentID'), ('Internal Variable', 'Resources', 'ComponentID')
!
-- ---- Answer types of questions, identity-card types, event kinds ----
INSERT INTO Types (Name, LinkTable, LinkField) VALUES
  ('Free Text', 'Questions', 'AnswersTypeID'), ('List', 'Questions', 'AnswersTypeID'),
  ('Multi Select', 'Questions', 'AnswersTypeID'), ('Yes-No', 'Questions', 'AnswersTypeID'),
  ('Yes-No-NA', 'Questions', 'AnswersTypeID'), ('Integer', 'Questions', 'AnswersTypeID'),
  ('Integer-NA', 'Questions', 'AnswersTypeID'), ('Float', 'Questions', 'AnswersTypeID'),
  ('Float-NA', 'Questions', 'AnswersTypeID'), ('Date', 'Questions', 'AnswersTypeID'),
  ('Date-NA', 'Questions', 'AnswersTypeID'), ('Currency', 'Questions', 'AnswersTypeID'),
  ('Currency-NA', 'Questions', 'AnswersTypeID'),
  ('National ID Card', 'People', 'IDCardTypeID'), ('Voter Card', 'People', 'IDCardTypeID'),
  ('Meeting', 'Events', 'EventsTypeID'), ('Visit', 'Events', 'EventsTypeID')
!
-- ---- Types with the fixed identities the windows write ----
-- RESTART WITH n makes n the last identity given: the next row gets n + 1.
ALTER TABLE Types ALTER COLUMN ID RESTART WITH 10001
!
INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Mapped Farmer', 'People', 'PersonTypeID')
!
ALTER TABLE Types ALTER COLUMN ID RESTART WITH 10017
!
INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Male', 'People', 'GenderID'),
  ('Female', 'People', 'GenderID'), ('Other', 'People', 'GenderID')
!
ALTER TABLE Types ALTER COLUMN ID RESTART WITH 10070
!
INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Mobile', 'Phones', 'PhonesTypeID')
!
ALTER TABLE Types ALTER COLUMN ID RESTART WITH 10087
!
INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Farmer', 'People', 'PersonTypeID')
!
ALTER TABLE Types ALTER COLUMN ID RESTART WITH 1011545
!
INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('-', 'People', 'TitleID')
!
ALTER TABLE Types ALTER COLUMN ID RESTART WITH 58567309
!
INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Share Capital', 'CoopTransactions', 'TransactionsTypeID')
!
ALTER TABLE Types ALTER COLUMN ID RESTART WITH 58567311
!
INSERT INTO Types (Name, LinkTable, LinkField) VALUES ('Entrance Fee', 'CoopTransactions', 'TransactionsTypeID'),
  ('Dues', 'CoopTransactions', 'TransactionsTypeID')
!
-- ---- States ----
INSERT INTO Status (Name, LogicalOrder, LinkTable, FullName) VALUES
  ('Active', 1, 'Societies', 'Active society'), ('Dissolved', 2, 'Societies', 'Dissolved society')
!
ALTER TABLE Status ALTER COLUMN ID RESTART WITH 10001
!
INSERT INTO Status (Name, LogicalOrder, LinkTable, FullName) VALUES
  ('Received', 2, 'SecondaryEvacuations', 'Received at the port')
!
ALTER TABLE Status ALTER COLUMN ID RESTART WITH 58567317
!
INSERT INTO Status (Name, LogicalOrder, LinkTable, FullName) VALUES
  ('New', 1, 'CoopTransactions', 'New transaction'), ('Checked', 2, 'CoopTransactions', 'Checked transaction')
!
-- ---- Business objects: the framework's own, then the co-operative's ----
INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon) VALUES
  ('Comments', 'H', 10, 98), ('FileNotes', 'H', 10, 167), ('EditHistory', 'H', 10, 29), ('Links', 'H', 10, 48),
  ('Status', 'H', 1, 0), ('Types', 'H', 1, 0), ('Searches', 'H', 1, 0), ('Resources', 'H', 1, 0),
  ('EmailAddresses', 'N', 1, 35), ('Addresses', 'N', 1, 35), ('Phones', 'N', 1, 34), ('Images', 'H', 1, 36)
!
INSERT INTO BusinessObjects (Name, Description, BusObjType, SecurityLevel, Icon, LogicalOrder, AcceptsLinks,
  CreatesLinks, LinkToComments, LinkToPhones, LinkToImages, AddNewButton, DisplayScript, ListScript) VALUES
  ('People', 'Farmers, staff and contacts', 'M', 10, 20, 1, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE,
   'SELECT FullName FROM People WHERE ID = %d', 'SELECT FullName AS Name, ID FROM People ORDER BY FullName'),
  ('Societies', 'Societies (zones)', 'M', 10, 21, 2, TRUE, TRUE, TRUE, FALSE, TRUE, TRUE,
   'SELECT Name AS FullName FROM Societies WHERE ID = %d', 'SELECT Name, ID FROM Societies ORDER BY Name'),
  ('Depots', 'Depots', 'M', 10, 22, 3, TRUE, TRUE, TRUE, FALSE, FALSE, TRUE,
   'SELECT Name AS FullName FROM Depots WHERE ID = %d', 'SELECT Name, ID FROM Depots ORDER BY Name'),
  ('Regions', 'Regions (co-ops)', 'M', 20, 23, 4, TRUE, TRUE, TRUE, FALSE, FALSE, TRUE,
   'SELECT Name AS FullName FROM Regions WHERE ID = %d', 'SELECT Name, ID FROM Regions ORDER BY Name'),
  ('Questionnaires', 'Inspection questionnaires', 'M', 20, 24, 5, TRUE, TRUE, TRUE, FALSE, FALSE, TRUE,
   'SELECT Name AS FullName FROM Questionnaires WHERE ID = %d', 'SELECT Name, ID FROM Questionnaires ORDER BY Name'),
  ('Ports', 'Ports', 'M', 20, 25, 6, FALSE, FALSE, TRUE, FALSE, FALSE, TRUE,
   'SELECT Name AS FullName FROM Ports WHERE ID = %d', 'SELECT Name, ID FROM Ports ORDER BY Name'),
  ('Prices', 'Prices of a bag', 'N', 30, 26, 7, FALSE, FALSE, TRUE, FALSE, FALSE, TRUE,
   'SELECT Name AS FullName FROM Prices WHERE ID = %d', 'SELECT Name, ID FROM Prices ORDER BY DateStart DESC')
!
INSERT INTO BusinessObjects (Name, Description, BusObjType, SecurityLevel, Icon, LogicalOrder, AcceptsLinks,
  LinkToComments, DisplayScript, ListScript) VALUES
  ('Farmers', 'The farmer of a person', 'E', 10, 7, 10, TRUE, TRUE,
   'SELECT P.FullName FROM People P WHERE P.ID = %d',
   'SELECT P.FullName AS Name, F.ID FROM Farmers F JOIN People P ON P.ID = F.ID ORDER BY P.FullName'),
  ('Staff', 'Staff members', 'N', 50, 20, 11, FALSE, TRUE,
   'SELECT FullName FROM Staff WHERE ID = %d', 'SELECT FullName AS Name, ID FROM Staff ORDER BY FullName'),
  ('CoopTransactions', 'Share capital, fees and dues', 'N', 10, 30, 12, FALSE, TRUE,
   'SELECT CAST(DateDone AS VARCHAR(20)) AS FullName FROM CoopTransactions WHERE ID = %d',
   'SELECT CAST(DateDone AS VARCHAR(20)) AS Name, ID FROM CoopTransactions ORDER BY DateDone DESC'),
  ('MembershipDetails', 'Yearly membership', 'N', 10, 31, 13, FALSE, TRUE,
   'SELECT CAST(DateRenewed AS VARCHAR(20)) AS FullName FROM MembershipDetails WHERE ID = %d',
   'SELECT CAST(DateRenewed AS VARCHAR(20)) AS Name, ID FROM MembershipDetails ORDER BY DateRenewed DESC'),
  ('FarmFields', 'Farm fields', 'N', 10, 12, 14, TRUE, TRUE,
   'SELECT COALESCE(Name, PlotCode, CAST(ID AS VARCHAR(12))) AS FullName FROM FarmFields WHERE ID = %d',
   'SELECT COALESCE(Name, PlotCode, CAST(ID AS VARCHAR(12))) AS Name, ID FROM FarmFields ORDER BY ID'),
  ('Inspections', 'Farm inspections', 'N', 10, 32, 15, TRUE, TRUE,
   'SELECT CAST(DateDone AS VARCHAR(20)) AS FullName FROM Inspections WHERE ID = %d',
   'SELECT CAST(DateDone AS VARCHAR(20)) AS Name, ID FROM Inspections ORDER BY DateDone DESC'),
  ('Questions', 'Questions of a questionnaire', 'N', 20, 33, 16, FALSE, TRUE,
   'SELECT Name AS FullName FROM Questions WHERE ID = %d', 'SELECT Name, ID FROM Questions ORDER BY Name'),
  ('SocietyElections', 'Elections of a society', 'N', 20, 34, 17, FALSE, TRUE,
   'SELECT Name AS FullName FROM SocietyElections WHERE ID = %d',
   'SELECT Name, ID FROM SocietyElections ORDER BY DateDone DESC'),
  ('FarmerDeliveries', 'Deliveries of farmers', 'N', 10, 35, 18, FALSE, TRUE,
   'SELECT CAST(DateDone AS VARCHAR(20)) AS FullName FROM FarmerDeliveries WHERE ID = %d',
   'SELECT CAST(DateDone AS VARCHAR(20)) AS Name, ID FROM FarmerDeliveries ORDER BY DateDone DESC'),
  ('Caretakers', 'Caretakers of farms', 'N', 10, 36, 19, FALSE, TRUE,
   'SELECT CaretakerName AS FullName FROM Caretakers WHERE ID = %d',
   'SELECT CaretakerName AS Name, ID FROM Caretakers ORDER BY CaretakerName'),
  ('Events', 'Diary events', 'N', 10, 37, 20, TRUE, TRUE,
   'SELECT CAST(DateStart AS VARCHAR(30)) AS FullName FROM Events WHERE ID = %d',
   'SELECT CAST(DateStart AS VARCHAR(30)) AS Name, ID FROM Events ORDER BY DateStart DESC')
!
-- The diary: the events of the dates shown, which makes the "Diary / Scheduler" page at start-up.
UPDATE BusinessObjects SET DiaryScript =
  'SELECT E.ID, E.DateStart, E.DateEnd, E.Memo AS Title, E.Memo, ''Events'' AS TableName, FALSE AS ReadOnly FROM Events E WHERE E.DateStart >= TIMESTAMP ''%s'' AND E.DateStart < TIMESTAMP ''%s'' ORDER BY E.DateStart'
  WHERE Name = 'Events'
!
-- ---- Internal variables: row 157 is the year-start date ----
INSERT INTO Resources (ID, Name, Description, LocationID, ComponentID, SecurityLevel, AuthorID, SQLStr) VALUES
  (157, 'YearStartDate', 'First day of the co-operative year (yyyy-mm-dd)', TypeID('Internal'),
   TypeID('Internal Variable'), 50, 0, '2026-10-01'),
  (158, 'DefaultShareCapital', 'Share capital of a new member', TypeID('Internal'), TypeID('Internal Variable'), 50,
   0, '50'),
  (159, 'DefaultEntranceFee', 'Entrance fee of a new member', TypeID('Internal'), TypeID('Internal Variable'), 50,
   0, '10'),
  (160, 'DefaultDues', 'Yearly dues of a member', TypeID('Internal'), TypeID('Internal Variable'), 50, 0, '20')
!
ALTER TABLE Resources ALTER COLUMN ID RESTART WITH 1000
!
-- ---- Stored SQL the windows read by name ----
INSERT INTO Resources (Name, Description, LocationID, ComponentID, SecurityLevel, AuthorID, SQLStr) VALUES
  ('RegionsLUDistrictsList', 'Co-ops to pick', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT Name, ID FROM Regions WHERE "Current" = TRUE ORDER BY Name'),
  ('SocietiesByCoopList', 'Zones of a co-op', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT Name, ID FROM Societies WHERE RegionsID = %d ORDER BY Name'),
  ('RegionsSocietiesList', 'Zones of a co-op, listed from the co-op', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT ID, Name, FullName, SocietiesStationMark, DepotsID FROM Societies WHERE RegionsID = %d ORDER BY Name'),
  ('SocietiesWithDepotLUList', 'Zones of a depot', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT Name, ID FROM Societies WHERE DepotsID = %d ORDER BY Name'),
  ('PortsLUList', 'Ports to pick', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT Name, ID FROM Ports WHERE "Current" = TRUE ORDER BY Name'),
  ('PeopleWithSocietyLUList', 'People of a zone', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT FullName AS Name, ID FROM People WHERE SocietiesID = %d ORDER BY FullName'),
  ('CoopTransactionsActionGrid', 'Transactions of a person', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT ID, DateDone, TransactionsTypeID, ReceivedFromFarmer, StatusID FROM CoopTransactions WHERE FarmersID = %d ORDER BY DateDone DESC'),
  ('MembershipDetailsActionGrid', 'Memberships of a person', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT ID, DateRenewed, DuesPaid, Volume, "Current" FROM MembershipDetails WHERE FarmersID = %d ORDER BY DateRenewed DESC'),
  ('FarmFieldsActionGrid', 'Fields of a person', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT ID, DateDone, AcreageTotal, AcreageCocoa, Latitude, Longitude FROM FarmFields WHERE FarmersID = %d ORDER BY DateDone DESC'),
  ('SocietiesMembershipUpdate', 'Members of a zone for the year', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT P.ID, P.FullName AS Farmer, F.ZTIDNum, CASE P.GenderID WHEN 10018 THEN ''M'' WHEN 10019 THEN ''F'' ELSE ''O'' END AS Gender, P.DateOfBirth, P.IDCardNumber, (SELECT MIN(PhoneNumber) FROM Phones H WHERE H.LinkTable = ''People'' AND H.LinkID = P.ID) AS PhoneNumbers, F.DateJoined AS EntrDate, CAST(0 AS FLOAT) AS Dues, CAST(0 AS FLOAT) AS Volume, CAST(0 AS FLOAT) AS EntrFee, CAST(0 AS FLOAT) AS ShareCapital, (SELECT LIST(CAST(AcreageTotal AS VARCHAR(20))) FROM FarmFields FF WHERE FF.FarmersID = P.ID) AS FieldSizes, CAST('''' AS VARCHAR(100)) AS NewFieldSizes FROM People P JOIN Farmers F ON F.ID = P.ID WHERE P.SocietiesID = %d AND F."Current" = TRUE ORDER BY P.FullName'),
  ('SocietiesMembershipFormAllMembersSQL', 'Members of a zone, former ones too', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT P.ID, P.FullName AS Farmer, F.ZTIDNum, F."Current" FROM People P JOIN Farmers F ON F.ID = P.ID WHERE P.SocietiesID = %d ORDER BY P.FullName'),
  ('SocietiesMembershipFormSummarySQL', 'Summary of a zone', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT * FROM SocietyMembershipSummary WHERE SocietiesID = %d'),
  ('SocietiesMoveMembersSQL', 'People of a zone to move', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT P.ID, P.FullName, F.ZTIDNum FROM People P LEFT OUTER JOIN Farmers F ON F.ID = P.ID WHERE P.SocietiesID = %d ORDER BY P.FullName'),
  ('SocietiesFarmFieldsUpdate', 'Farmers of a zone for field entry', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT P.ID, P.FullName AS Farmer, F.ZTIDNum, CAST(0 AS FLOAT) AS Acreage, CAST(0 AS FLOAT) AS AcreageCocoa FROM People P JOIN Farmers F ON F.ID = P.ID WHERE P.SocietiesID = %d ORDER BY P.FullName'),
  ('SocietiesFarmerDeliveriesUpdate', 'Farmers of a zone for delivery entry', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT P.ID, P.FullName AS Farmer, F.ZTIDNum, CAST(0 AS FLOAT) AS Kilos, CAST(0 AS FLOAT) AS UnitPrice FROM People P JOIN Farmers F ON F.ID = P.ID WHERE P.SocietiesID = %d ORDER BY P.FullName'),
  ('FarmerFinderSearch', 'Farmers whose name or number holds the text', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT P.ID, P.FullName, F.ZTIDNum, S.Name AS Society FROM People P JOIN Farmers F ON F.ID = P.ID LEFT OUTER JOIN Societies S ON S.ID = P.SocietiesID WHERE UPPER(P.FullName) LIKE UPPER(''%%%s%%'') OR UPPER(F.ZTIDNum) LIKE UPPER(''%%%s%%'') ORDER BY P.FullName'),
  ('SocietiesFinderSearch', 'Zones whose name or mark holds the text', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT ID, Name, SocietiesStationMark FROM Societies WHERE UPPER(Name) LIKE UPPER(''%%%s%%'') OR UPPER(SocietiesStationMark) LIKE UPPER(''%%%s%%'') ORDER BY Name'),
  ('PortReturnReportSQL', 'Bags delivered to a port', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT D.ID, D.Name AS Depot, CAST(0 AS INTEGER) AS CMCWk, CAST(0 AS INTEGER) AS CTORWk FROM Depots D WHERE D."Current" = TRUE ORDER BY D.Name'),
  ('SecEvacStockInFlightReportSQL', 'Evacuations not yet received', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT E.ID, D.Name AS Depot, E.DateDone, E.BagsSent, E.BagsReceived FROM SecondaryEvacuations E LEFT OUTER JOIN Depots D ON D.ID = E.DepotsID WHERE E.PortsID = %d AND COALESCE(E.StatusID, 0) <> 10002 ORDER BY E.DateDone'),
  ('ImportInspectionsREG', 'Inspections to import', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT I.ID, (SELECT MIN(F.ID) FROM Farmers F WHERE F.ZTIDNum = I.ZTID) AS PID, I.SocietiesID, I.ZTID, I.FirstName, I.LastName, I.DateOfBirth, I.NIA, I.Gender, I.MobileNum, I.CountWorkers, I.HouseholdSize, I.CountFarms, I.CountHiredWorkers, I.DateInspection FROM ImportInspections I WHERE I.Imported = FALSE ORDER BY I.ID'),
  ('ImportFieldsDataREG', 'Fields of a farmer to import', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT ID, Latitude, Longitude, Acreage FROM ImportFarmDetails WHERE ZTID = ''%s'' AND Imported = FALSE ORDER BY ID'),
  ('ImportCaretakersREG', 'Caretakers of a farmer to import', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT ID, CaretakerName, Gender, NIA, MobileNum FROM ImportCaretakers WHERE ZTID = ''%s'' AND Imported = FALSE ORDER BY ID'),
  ('ImportMappingREG', 'Mapped fields to import', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT ID, ZTID, Latitude, Longitude, Acreage FROM ImportFarmDetails WHERE Imported = FALSE ORDER BY ID'),
  ('LMImportGridSQL', 'Farm-mapping rows read', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT ID, SocietiesID, Zone, FirstName, LastName, NickName, GenderID, Gender, DateOfBirth, IDCardTypeID, IDNumber, PhoneNumber, DateDone, Cooperative, Latitude, Longitude, FieldAcreage, CocoaAcreage, YieldEstimate, PortraitURL, PortraitJPGName, DataAdded FROM LandmappRawData ORDER BY RowID'),
  ('UnimportedDataGrid', 'Farm-mapping rows not taken over', TypeID('Internal'), TypeID('SQL Text'), 0, 0,
   'SELECT * FROM LandmappRawData WHERE DataAdded = FALSE ORDER BY RowID')
!
-- ---- Reports and the daily-activity calendar surface ----
INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, TargetTable, SecurityLevel, AuthorID,
  SQLStr, ObjectProperties) VALUES
  ('Farmer Card', 'One farmer on a card', TypeID('Record'), TypeID('Report'), 'Farmers', 'Farmers', 0, 0,
   'SELECT P.ID, P.FullName, P.FirstName, P.LastName, P.DateOfBirth, F.ZTIDNum, S.Name AS Society FROM People P JOIN Farmers F ON F.ID = P.ID LEFT OUTER JOIN Societies S ON S.ID = P.SocietiesID WHERE P.ID = %d',
   '<KvrReport Version="1" Name="Farmer Card">
  <Band Kind="ReportTitle" Name="Title" Height="10">
    <Text Name="TitleText" Width="180" Height="8" Text="Farmer Card" FontSize="14" Bold="1"/>
  </Band>
  <Band Kind="MasterData" Name="Card" Height="30" DataSet="frDB">
    <Text Name="NameText" Width="120" Height="6" Text=''[frDB."FullName"]'' Bold="1"/>
    <Text Name="NumberText" Top="8" Width="120" Height="5" Text=''Member number: [frDB."ZTIDNum"]''/>
    <Text Name="SocietyText" Top="14" Width="120" Height="5" Text=''Society: [frDB."Society"]''/>
    <Text Name="BirthText" Top="20" Width="120" Height="5" Text=''Date of birth: [frDB."DateOfBirth"]''/>
  </Band>
</KvrReport>'),
  ('Single Zone Membership Report', 'Members of one zone', TypeID('Record'), TypeID('Report'), 'Societies', 'Societies', 0, 0,
   'SELECT P.ID, P.FullName, F.ZTIDNum FROM People P JOIN Farmers F ON F.ID = P.ID WHERE P.SocietiesID = %d ORDER BY P.FullName',
   '<KvrReport Version="1" Name="Single Zone Membership Report">
  <Band Kind="ReportTitle" Name="Title" Height="10">
    <Text Name="TitleText" Width="180" Height="8" Text="Zone Membership" FontSize="14" Bold="1"/>
  </Band>
  <Band Kind="MasterData" Name="Rows" Height="5.5" DataSet="frDB">
    <Text Name="NumberText" Width="30" Height="5" Text=''[frDB."ZTIDNum"]''/>
    <Text Name="NameText" Left="35" Width="120" Height="5" Text=''[frDB."FullName"]''/>
  </Band>
</KvrReport>')
!
INSERT INTO Resources (Name, Description, LocationID, ComponentID, SecurityLevel, AuthorID, SQLStr) VALUES
  ('Daily Activity', 'The day''s events', TypeID('Program Resource'), TypeID('Calendar WorkSurface'), 0, 0,
   'SELECT ID, DateStart, DateEnd, Memo FROM Events WHERE CAST(DateStart AS DATE) = DATE ''%s'' ORDER BY DateStart')
!
-- ---- The membership update dashboard's report of the listed people (their identities in "%s") ----
INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, TargetTable, SecurityLevel, AuthorID,
  SQLStr, ObjectProperties) VALUES
  ('SocietyMembershipUpdateDashboard', 'The people listed on the membership update dashboard', TypeID('Internal'),
   TypeID('Report'), 'People', 'People', 0, 0,
   'SELECT P.ID, P.FullName, F.ZTIDNum, P.DateOfBirth FROM People P LEFT OUTER JOIN Farmers F ON F.ID = P.ID WHERE P.ID IN (%s) ORDER BY P.FullName',
   '<KvrReport Version="1" Name="SocietyMembershipUpdateDashboard">
  <Band Kind="ReportTitle" Name="Title" Height="10">
    <Text Name="TitleText" Width="180" Height="8" Text="Membership Update" FontSize="14" Bold="1"/>
  </Band>
  <Band Kind="MasterData" Name="Rows" Height="5.5" DataSet="frDB">
    <Text Name="NumberText" Width="30" Height="5" Text=''[frDB."ZTIDNum"]''/>
    <Text Name="NameText" Left="35" Width="110" Height="5" Text=''[frDB."FullName"]''/>
    <Text Name="BirthText" Left="150" Width="30" Height="5" Text=''[frDB."DateOfBirth"]''/>
  </Band>
</KvrReport>')
!
-- The finder searches list the rows whose identities the search panel found (one "%s" for the
-- comma-separated identities); people without a farmer row are listed too.
UPDATE Resources SET SQLStr = 'SELECT P.ID, P.FullName, F.ZTIDNum, P.IDCardNumber, S.Name AS Society FROM People P LEFT OUTER JOIN Farmers F ON F.ID = P.ID LEFT OUTER JOIN Societies S ON S.ID = P.SocietiesID WHERE P.ID IN (%s) ORDER BY P.FullName',
  Description = 'People of the identities found' WHERE Name = 'FarmerFinderSearch'
!
UPDATE Resources SET SQLStr = 'SELECT ID, Name, FullName, SocietiesStationMark FROM Societies WHERE ID IN (%s) ORDER BY Name',
  Description = 'Zones of the identities found' WHERE Name = 'SocietiesFinderSearch'
!
-- The answers of an inspection: answered on the inspection window's Answers page, whose tab shows its icon.
INSERT INTO BusinessObjects (Name, Description, BusObjType, SecurityLevel, Icon, LogicalOrder, DisplayScript,
  ListScript) VALUES
  ('Answers', 'Answers of an inspection', 'H', 10, 38, 21,
   'SELECT Answer AS FullName FROM Answers WHERE ID = %d', 'SELECT Answer AS Name, ID FROM Answers ORDER BY ID')
!
-- ---- Farmer deliveries, farm fields and moving members: their grids and reports ----
-- Kilos is text: one weighing, or several separated by ",". Edited and MoveThem are set in the grid.
UPDATE Resources SET SQLStr = 'SELECT P.ID, CASE WHEN F.CoopMember THEN ''Member'' ELSE ''Farmer'' END AS Status, P.FullName AS Farmer, F.ZTIDNum, CAST('''' AS VARCHAR(200)) AS Kilos, CAST(0 AS FLOAT) AS UnitPrice FROM People P JOIN Farmers F ON F.ID = P.ID WHERE P.SocietiesID = %d AND F."Current" = TRUE ORDER BY P.FullName'
  WHERE Name = 'SocietiesFarmerDeliveriesUpdate'
!
UPDATE Resources SET SQLStr = 'SELECT P.ID, FF.ID AS FFID, CASE WHEN F.CoopMember THEN ''Member'' ELSE ''Farmer'' END AS Status, P.FullName AS Farmer, F.ZTIDNum, CAST(FALSE AS BOOLEAN) AS Edited, FF.PlotCode, FF.AcreageCocoa, FF.AcreageTotal, FF.YieldEstimate, FF.Latitude, FF.Longitude FROM People P JOIN Farmers F ON F.ID = P.ID JOIN FarmFields FF ON FF.FarmersID = P.ID WHERE P.SocietiesID = %d AND F."Current" = TRUE ORDER BY P.FullName, FF.ID',
  Description = 'Fields of the farmers of a zone' WHERE Name = 'SocietiesFarmFieldsUpdate'
!
UPDATE Resources SET SQLStr = 'SELECT P.ID, P.FullName, F.ZTIDNum, CAST(FALSE AS BOOLEAN) AS MoveThem FROM People P LEFT OUTER JOIN Farmers F ON F.ID = P.ID WHERE P.SocietiesID = %d ORDER BY P.FullName'
  WHERE Name = 'SocietiesMoveMembersSQL'
!
INSERT INTO Resources (Name, Description, LocationID, ComponentID, LinkTable, TargetTable, SecurityLevel, AuthorID,
  SQLStr, ObjectProperties) VALUES
  ('Farm Deliveries Rapid Entry Report', 'Deliveries just posted for a zone', TypeID('Internal'), TypeID('Report'),
   'FarmerDeliveries', 'FarmerDeliveries', 0, 0,
   'SELECT D.ID, P.FullName, F.ZTIDNum, D.DateDone, D.Kilos, D.UnitPrice, D.WayBillNumber, D.DPRSerial FROM FarmerDeliveries D JOIN People P ON P.ID = D.FarmersID LEFT OUTER JOIN Farmers F ON F.ID = D.FarmersID WHERE D.SocietiesID = %d AND D.ID IN (%s) ORDER BY P.FullName, D.ID',
   '<KvrReport Version="1" Name="Farm Deliveries Rapid Entry Report">
  <Band Kind="ReportTitle" Name="Title" Height="10">
    <Text Name="TitleText" Width="180" Height="8" Text="Farmer Deliveries" FontSize="14" Bold="1"/>
  </Band>
  <Band Kind="MasterData" Name="Rows" Height="5.5" DataSet="frDB">
    <Text Name="NumberText" Width="25" Height="5" Text=''[frDB."ZTIDNum"]''/>
    <Text Name="NameText" Left="27" Width="60" Height="5" Text=''[frDB."FullName"]''/>
    <Text Name="KilosText" Left="90" Width="20" Height="5" Text=''[frDB."Kilos"]''/>
    <Text Name="PriceText" Left="112" Width="20" Height="5" Text=''[frDB."UnitPrice"]''/>
    <Text Name="WaybillText" Left="135" Width="22" Height="5" Text=''[frDB."WayBillNumber"]''/>
    <Text Name="SerialText" Left="159" Width="22" Height="5" Text=''[frDB."DPRSerial"]''/>
  </Band>
</KvrReport>'),
  ('Farm Fields Rapid Entry Report', 'Farm fields just updated', TypeID('Internal'), TypeID('Report'),
   'FarmFields', 'FarmFields', 0, 0,
   'SELECT FF.ID, P.FullName, F.ZTIDNum, FF.PlotCode, FF.AcreageCocoa, FF.AcreageTotal, FF.YieldEstimate, FF.Latitude, FF.Longitude FROM FarmFields FF JOIN People P ON P.ID = FF.FarmersID LEFT OUTER JOIN Farmers F ON F.ID = FF.FarmersID WHERE FF.ID IN (%s) ORDER BY P.FullName, FF.ID',
   '<KvrReport Version="1" Name="Farm Fields Rapid Entry Report">
  <Band Kind="ReportTitle" Name="Title" Height="10">
    <Text Name="TitleText" Width="180" Height="8" Text="Farm Fields" FontSize="14" Bold="1"/>
  </Band>
  <Band Kind="MasterData" Name="Rows" Height="5.5" DataSet="frDB">
    <Text Name="NumberText" Width="25" Height="5" Text=''[frDB."ZTIDNum"]''/>
    <Text Name="NameText" Left="27" Width="55" Height="5" Text=''[frDB."FullName"]''/>
    <Text Name="PlotText" Left="84" Width="20" Height="5" Text=''[frDB."PlotCode"]''/>
    <Text Name="CocoaText" Left="106" Width="18" Height="5" Text=''[frDB."AcreageCocoa"]''/>
    <Text Name="TotalText" Left="126" Width="18" Height="5" Text=''[frDB."AcreageTotal"]''/>
    <Text Name="LatitudeText" Left="146" Width="17" Height="5" Text=''[frDB."Latitude"]''/>
    <Text Name="LongitudeText" Left="165" Width="17" Height="5" Text=''[frDB."Longitude"]''/>
  </Band>
</KvrReport>')
!
-- ---- The field-survey imports: the detail texts take the member number as a whole literal for their
-- "%s"; the mapped fields come with their farmer and society; the unimportable list is of inspections
-- naming no society ----
UPDATE Resources SET SQLStr = 'SELECT ID, Latitude, Longitude, Acreage FROM ImportFarmDetails WHERE ZTID = %s AND Imported = FALSE ORDER BY ID'
  WHERE Name = 'ImportFieldsDataREG'
!
UPDATE Resources SET SQLStr = 'SELECT ID, CaretakerName, Gender, NIA, MobileNum FROM ImportCaretakers WHERE ZTID = %s AND Imported = FALSE ORDER BY ID'
  WHERE Name = 'ImportCaretakersREG'
!
UPDATE Resources SET SQLStr = 'SELECT D.ID, (SELECT MIN(F.ID) FROM Farmers F WHERE F.ZTIDNum = D.ZTID) AS PID, (SELECT MIN(P.SocietiesID) FROM People P JOIN Farmers F ON F.ID = P.ID WHERE F.ZTIDNum = D.ZTID) AS SocietiesID, D.ZTID, D.Latitude, D.Longitude, D.Acreage FROM ImportFarmDetails D WHERE D.Imported = FALSE ORDER BY D.ID'
  WHERE Name = 'ImportMappingREG'
!
UPDATE Resources SET SQLStr = 'SELECT ID, ZTID, FirstName, LastName, SocietiesID, DateInspection FROM ImportInspections WHERE Imported = FALSE AND COALESCE(SocietiesID, 0) = 0 ORDER BY ID',
  Description = 'Inspections to import that name no society' WHERE Name = 'UnimportedDataGrid'
