-- The co-operative's tables over the framework's database. Statements are separated by a line holding
-- "!" alone; lines starting with "--" are comments.
-- ---- People: the framework's table with the co-operative's person columns ----
ALTER TABLE People ADD COLUMN FirstName VARCHAR(60), ADD COLUMN LastName VARCHAR(60),
  ADD COLUMN NickName VARCHAR(60), ADD COLUMN TitleID INTEGER DEFAULT 1011546, ADD COLUMN GenderID INTEGER,
  ADD COLUMN PersonTypeID INTEGER, ADD COLUMN DateOfBirth DATE, ADD COLUMN IDCardTypeID INTEGER,
  ADD COLUMN IDCardNumber VARCHAR(30), ADD COLUMN SocietiesID INTEGER, ADD COLUMN Memo CLOB,
  ADD COLUMN DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP
!
-- A person's FullName is their first and last names unless the writer gives one of its own: the log-on
-- list, the searches and the reports read it, whichever window or import wrote the names.
CREATE TRIGGER PeopleFullNameOnInsert BEFORE INSERT ON People
BEGIN
  IF (NEWROW.FullName IS NULL AND (NEWROW.FirstName IS NOT NULL OR NEWROW.LastName IS NOT NULL)) THEN
    SET NEWROW.FullName = TRIM(BOTH ' ' FROM COALESCE(NEWROW.FirstName, '') + ' ' + COALESCE(NEWROW.LastName, ''));
  END IF;
END
!
CREATE TRIGGER PeopleFullNameOnUpdate BEFORE UPDATE ON People
BEGIN
  IF ((COALESCE(NEWROW.FirstName, '') <> COALESCE(OLDROW.FirstName, '')
       OR COALESCE(NEWROW.LastName, '') <> COALESCE(OLDROW.LastName, ''))
      AND COALESCE(NEWROW.FullName, '') = COALESCE(OLDROW.FullName, '')) THEN
    SET NEWROW.FullName = TRIM(BOTH ' ' FROM COALESCE(NEWROW.FirstName, '') + ' ' + COALESCE(NEWROW.LastName, ''));
  END IF;
END
!
ALTER TABLE Phones ADD COLUMN PhonesTypeID INTEGER
!
-- Internal variables are resources with a date and a retired flag.
ALTER TABLE Resources ADD COLUMN DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  ADD COLUMN "Current" BOOLEAN DEFAULT TRUE
!
-- ---- Regions (co-ops), depots, societies (zones), ports ----
CREATE TABLE Regions (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), FullName VARCHAR(120),
  "Current" BOOLEAN DEFAULT TRUE, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID))
!
CREATE TABLE Depots (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), ReviVazMark VARCHAR(10),
  RegionsID INTEGER, "Current" BOOLEAN DEFAULT TRUE, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (ID),
  CONSTRAINT "RegionsID" FOREIGN KEY ("RegionsID") REFERENCES Regions ("ID"))
!
-- LastZTIDSerial is the serial NewZTIDNum issued last for the society.
CREATE TABLE Societies (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), FullName VARCHAR(120),
  DepotsID INTEGER, RegionsID INTEGER, SocietiesStationMark VARCHAR(20), LastZTIDSerial INTEGER DEFAULT 0,
  StatusID INTEGER, "Current" BOOLEAN DEFAULT TRUE, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (ID),
  CONSTRAINT "DepotsID" FOREIGN KEY ("DepotsID") REFERENCES Depots ("ID"),
  CONSTRAINT "RegionsID" FOREIGN KEY ("RegionsID") REFERENCES Regions ("ID"),
  CONSTRAINT "StatusID" FOREIGN KEY ("StatusID") REFERENCES Status ("ID"))
!
CREATE TABLE Ports (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), "Current" BOOLEAN DEFAULT TRUE,
  DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID))
!
-- ---- Farmers: one row per farmer, keyed by the person's identity ----
CREATE TABLE Farmers (ID INTEGER NOT NULL, ZTIDNum VARCHAR(20), CoopMember BOOLEAN DEFAULT FALSE,
  "Current" BOOLEAN DEFAULT TRUE, UTZCertComplying BOOLEAN DEFAULT FALSE, FromLandMapp BOOLEAN DEFAULT FALSE,
  DateJoined DATE, HouseholdSize INTEGER, Memo CLOB, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (ID),
  CONSTRAINT "ID" FOREIGN KEY ("ID") REFERENCES People ("ID"))
!
-- A farmer's records name the farmer by the person's identity (FarmersID refers to People), so the
-- society of the farmer is looked up there; a key column left empty is NULL.
CREATE TABLE CoopTransactions (ID INTEGER GENERATED ALWAYS AS IDENTITY, FarmersID INTEGER, SocietiesID INTEGER,
  TransactionsTypeID INTEGER, StatusID INTEGER, DateDone DATE, ReceivedFromFarmer DECIMAL(19,2) DEFAULT 0,
  Memo CLOB, AuthorID INTEGER, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID),
  CONSTRAINT "FarmersID" FOREIGN KEY ("FarmersID") REFERENCES People ("ID"),
  CONSTRAINT "SocietiesID" FOREIGN KEY ("SocietiesID") REFERENCES Societies ("ID"),
  CONSTRAINT "TransactionsTypeID" FOREIGN KEY ("TransactionsTypeID") REFERENCES Types ("ID"),
  CONSTRAINT "StatusID" FOREIGN KEY ("StatusID") REFERENCES Status ("ID"))
!
CREATE TABLE MembershipDetails (ID INTEGER GENERATED ALWAYS AS IDENTITY, FarmersID INTEGER, SocietiesID INTEGER,
  DuesPaid DECIMAL(19,2) DEFAULT 0, Volume FLOAT DEFAULT 0, DateRenewed DATE, "Current" BOOLEAN DEFAULT TRUE,
  AuthorID INTEGER, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID),
  CONSTRAINT "FarmersID" FOREIGN KEY ("FarmersID") REFERENCES People ("ID"),
  CONSTRAINT "SocietiesID" FOREIGN KEY ("SocietiesID") REFERENCES Societies ("ID"))
!
CREATE TABLE FarmFields (ID INTEGER GENERATED ALWAYS AS IDENTITY, FarmersID INTEGER, SocietiesID INTEGER,
  Name VARCHAR(60), PlotCode VARCHAR(30), DateDone DATE, AcreageTotal FLOAT DEFAULT 0, AcreageCocoa FLOAT DEFAULT 0,
  YieldEstimate FLOAT, Latitude FLOAT, Longitude FLOAT, PolyLines CLOB, Image BLOB,
  FromLandMapp BOOLEAN DEFAULT FALSE, Memo CLOB, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID),
  CONSTRAINT "FarmersID" FOREIGN KEY ("FarmersID") REFERENCES People ("ID"),
  CONSTRAINT "SocietiesID" FOREIGN KEY ("SocietiesID") REFERENCES Societies ("ID"))
!
CREATE TABLE Caretakers (ID INTEGER GENERATED ALWAYS AS IDENTITY, FarmersID INTEGER, SocietiesID INTEGER,
  CaretakerName VARCHAR(120), CaretakerGenderID INTEGER, IDCardNumber VARCHAR(30), PhoneNumber VARCHAR(40),
  DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID),
  CONSTRAINT "FarmersID" FOREIGN KEY ("FarmersID") REFERENCES People ("ID"),
  CONSTRAINT "SocietiesID" FOREIGN KEY ("SocietiesID") REFERENCES Societies ("ID"),
  CONSTRAINT "CaretakerGenderID" FOREIGN KEY ("CaretakerGenderID") REFERENCES Types ("ID"))
!
CREATE TABLE SocietyElections (ID INTEGER GENERATED ALWAYS AS IDENTITY, SocietiesID INTEGER, Name VARCHAR(100),
  DateDone DATE, Memo CLOB, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID),
  CONSTRAINT "SocietiesID" FOREIGN KEY ("SocietiesID") REFERENCES Societies ("ID"))
!
-- The price of one bag from DateStart to DateEnd (open when NULL); the latest start wins.
CREATE TABLE Prices (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(60), DateStart DATE, DateEnd DATE,
  ValueOfBag FLOAT, Memo CLOB, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID))
!
CREATE TABLE FarmerDeliveries (ID INTEGER GENERATED ALWAYS AS IDENTITY, DateDone DATE, SocietiesID INTEGER,
  FarmersID INTEGER, Kilos FLOAT, UnitPrice FLOAT, DatePaid DATE, WayBillNumber VARCHAR(30), DPRSerial VARCHAR(30),
  Complete BOOLEAN DEFAULT FALSE, AuthorID INTEGER, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (ID),
  CONSTRAINT "SocietiesID" FOREIGN KEY ("SocietiesID") REFERENCES Societies ("ID"),
  CONSTRAINT "FarmersID" FOREIGN KEY ("FarmersID") REFERENCES People ("ID"))
!
-- ---- A depot's weekly return and the port deliveries ----
CREATE TABLE PrimaryEvacuations (ID INTEGER GENERATED ALWAYS AS IDENTITY, DateDone DATE, WkNum INTEGER,
  DepotsID INTEGER, SocietiesID INTEGER, BagsSent INTEGER DEFAULT 0, Credit INTEGER DEFAULT 0,
  FieldBalance INTEGER DEFAULT 0, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID),
  CONSTRAINT "DepotsID" FOREIGN KEY ("DepotsID") REFERENCES Depots ("ID"),
  CONSTRAINT "SocietiesID" FOREIGN KEY ("SocietiesID") REFERENCES Societies ("ID"))
!
CREATE TABLE Advances (ID INTEGER GENERATED ALWAYS AS IDENTITY, DateDone DATE, WkNum INTEGER, DepotsID INTEGER,
  SocietiesID INTEGER, Bags INTEGER DEFAULT 0, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID),
  CONSTRAINT "DepotsID" FOREIGN KEY ("DepotsID") REFERENCES Depots ("ID"),
  CONSTRAINT "SocietiesID" FOREIGN KEY ("SocietiesID") REFERENCES Societies ("ID"))
!
CREATE TABLE GradedSealed (ID INTEGER GENERATED ALWAYS AS IDENTITY, DateDone DATE, WkNum INTEGER, DepotsID INTEGER,
  Bags INTEGER DEFAULT 0, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID),
  CONSTRAINT "DepotsID" FOREIGN KEY ("DepotsID") REFERENCES Depots ("ID"))
!
CREATE TABLE Transfers (ID INTEGER GENERATED ALWAYS AS IDENTITY, DateDone DATE, WkNum INTEGER, DepotsID INTEGER,
  Bags INTEGER DEFAULT 0, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID),
  CONSTRAINT "DepotsID" FOREIGN KEY ("DepotsID") REFERENCES Depots ("ID"))
!
-- DescrepancyShed keeps the spelling the windows use.
CREATE TABLE SecondaryEvacuations (ID INTEGER GENERATED ALWAYS AS IDENTITY, DateDone DATE, WkNum INTEGER,
  DepotsID INTEGER, PortsID INTEGER, BagsSent INTEGER DEFAULT 0, BagsReceived INTEGER DEFAULT 0,
  ShortLoaded INTEGER DEFAULT 0, ShortAfterRecon INTEGER DEFAULT 0, DescrepancyShed INTEGER DEFAULT 0,
  StatusID INTEGER, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID),
  CONSTRAINT "DepotsID" FOREIGN KEY ("DepotsID") REFERENCES Depots ("ID"),
  CONSTRAINT "PortsID" FOREIGN KEY ("PortsID") REFERENCES Ports ("ID"),
  CONSTRAINT "StatusID" FOREIGN KEY ("StatusID") REFERENCES Status ("ID"))
!
CREATE TABLE CMCDeliveries (ID INTEGER GENERATED ALWAYS AS IDENTITY, DateDone DATE, WkNum INTEGER, PortsID INTEGER,
  DepotsID INTEGER, Bags INTEGER DEFAULT 0, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID),
  CONSTRAINT "PortsID" FOREIGN KEY ("PortsID") REFERENCES Ports ("ID"),
  CONSTRAINT "DepotsID" FOREIGN KEY ("DepotsID") REFERENCES Depots ("ID"))
!
CREATE TABLE CTORs (ID INTEGER GENERATED ALWAYS AS IDENTITY, DateDone DATE, WkNum INTEGER, PortsID INTEGER,
  DepotsID INTEGER, Bags INTEGER DEFAULT 0, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID),
  CONSTRAINT "PortsID" FOREIGN KEY ("PortsID") REFERENCES Ports ("ID"),
  CONSTRAINT "DepotsID" FOREIGN KEY ("DepotsID") REFERENCES Depots ("ID"))
!
-- ---- Questionnaires and inspections ----
CREATE TABLE Questionnaires (ID INTEGER GENERATED ALWAYS AS IDENTITY, Name VARCHAR(100), FullName VARCHAR(500),
  QuestionnaireActive BOOLEAN DEFAULT FALSE, "Current" BOOLEAN DEFAULT TRUE,
  DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID))
!
CREATE TABLE QuestionSections (ID INTEGER GENERATED ALWAYS AS IDENTITY, QuestionnairesID INTEGER, Name VARCHAR(100),
  FullName VARCHAR(250), LogicalOrder INTEGER DEFAULT 0, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (ID),
  CONSTRAINT "QuestionnairesID" FOREIGN KEY ("QuestionnairesID") REFERENCES Questionnaires ("ID"))
!
CREATE TABLE Questions (ID INTEGER GENERATED ALWAYS AS IDENTITY, QuestionnairesID INTEGER, SectionsID INTEGER,
  Name VARCHAR(100), FullName VARCHAR(500), Guidance CLOB, Justification CLOB, CorrectAnswer VARCHAR(200),
  PossibleAnswers VARCHAR(1000), AnswersDefaultScript CLOB, Required BOOLEAN DEFAULT FALSE,
  ParentQuestionsID INTEGER, ShowIfParentAnswer VARCHAR(200), AnswersRequiringNote VARCHAR(200),
  AnswersTypeID INTEGER, "Current" BOOLEAN DEFAULT TRUE, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
  PRIMARY KEY (ID),
  CONSTRAINT "QuestionnairesID" FOREIGN KEY ("QuestionnairesID") REFERENCES Questionnaires ("ID"),
  CONSTRAINT "SectionsID" FOREIGN KEY ("SectionsID") REFERENCES QuestionSections ("ID"),
  CONSTRAINT "ParentQuestionsID" FOREIGN KEY ("ParentQuestionsID") REFERENCES Questions ("ID"),
  CONSTRAINT "AnswersTypeID" FOREIGN KEY ("AnswersTypeID") REFERENCES Types ("ID"))
!
CREATE TABLE Inspections (ID INTEGER GENERATED ALWAYS AS IDENTITY, FarmersID INTEGER, SocietiesID INTEGER,
  QuestionnairesID INTEGER, InspectorID INTEGER, DateDone DATE, CountPermanentWorkers INTEGER,
  CountTemporaryWorkers INTEGER, HouseholdSize INTEGER, TotalNumPlots INTEGER, Complete BOOLEAN DEFAULT FALSE,
  Memo CLOB, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID),
  CONSTRAINT "FarmersID" FOREIGN KEY ("FarmersID") REFERENCES People ("ID"),
  CONSTRAINT "SocietiesID" FOREIGN KEY ("SocietiesID") REFERENCES Societies ("ID"),
  CONSTRAINT "QuestionnairesID" FOREIGN KEY ("QuestionnairesID") REFERENCES Questionnaires ("ID"),
  CONSTRAINT "InspectorID" FOREIGN KEY ("InspectorID") REFERENCES People ("ID"))
!
-- Answer is the answer as text, whichever column holds it.
CREATE TABLE Answers (ID INTEGER GENERATED ALWAYS AS IDENTITY, InspectionsID INTEGER, QuestionnairesID INTEGER,
  QuestionsID INTEGER, AuthorID INTEGER, Correct BOOLEAN, NotApplicable BOOLEAN DEFAULT FALSE, Memo CLOB,
  AnswerYes BOOLEAN DEFAULT FALSE, AnswerNo BOOLEAN DEFAULT FALSE, AnswerDate DATE, AnswerInteger INTEGER,
  AnswerFloat FLOAT, AnswerCurrency DECIMAL(19,2), AnswerText VARCHAR(1000),
  Answer VARCHAR(1000) COMPUTED ALWAYS AS (COALESCE(AnswerText,
    CASE WHEN NotApplicable THEN 'N/A' WHEN AnswerYes THEN 'Yes' WHEN AnswerNo THEN 'No' ELSE
    COALESCE(CAST(AnswerInteger AS VARCHAR(20)), CAST(AnswerFloat AS VARCHAR(30)),
      CAST(AnswerCurrency AS VARCHAR(30)), CAST(AnswerDate AS VARCHAR(20))) END)),
  DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID),
  CONSTRAINT "InspectionsID" FOREIGN KEY ("InspectionsID") REFERENCES Inspections ("ID"),
  CONSTRAINT "QuestionnairesID" FOREIGN KEY ("QuestionnairesID") REFERENCES Questionnaires ("ID"),
  CONSTRAINT "QuestionsID" FOREIGN KEY ("QuestionsID") REFERENCES Questions ("ID"))
!
-- ---- Field-survey imports ----
-- Staging rows as the files gave them: their keys (LandmappRawData's ID is 0 for a new farmer) are
-- checked when the import writes them into the tables above, so they carry no foreign keys.
CREATE TABLE ImportInspections (ID INTEGER GENERATED ALWAYS AS IDENTITY, PID INTEGER, SocietiesID INTEGER,
  ZTID VARCHAR(20), FirstName VARCHAR(60), LastName VARCHAR(60), DateOfBirth VARCHAR(20), NIA VARCHAR(30),
  Gender VARCHAR(20), MobileNum VARCHAR(40), CountWorkers VARCHAR(10), HouseholdSize VARCHAR(10),
  CountFarms VARCHAR(10), CountHiredWorkers VARCHAR(10), DateInspection VARCHAR(20),
  Imported BOOLEAN DEFAULT FALSE, DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID))
!
CREATE TABLE ImportFarmDetails (ID INTEGER GENERATED ALWAYS AS IDENTITY, ZTID VARCHAR(20), Latitude VARCHAR(30),
  Longitude VARCHAR(30), Acreage VARCHAR(20), Imported BOOLEAN DEFAULT FALSE,
  DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID))
!
CREATE TABLE ImportCaretakers (ID INTEGER GENERATED ALWAYS AS IDENTITY, ZTID VARCHAR(20), CaretakerName VARCHAR(120),
  Gender VARCHAR(20), NIA VARCHAR(30), MobileNum VARCHAR(40), Imported BOOLEAN DEFAULT FALSE,
  DateCreated TIMESTAMP DEFAULT CURRENT_TIMESTAMP, PRIMARY KEY (ID))
!
CREATE TABLE LandmappRawData (RowID INTEGER GENERATED ALWAYS AS IDENTITY, ID INTEGER DEFAULT 0,
  SocietiesID INTEGER, Zone VARCHAR(60), FirstName VARCHAR(60), LastName VARCHAR(60), NickName VARCHAR(60),
  GenderID INTEGER, Gender VARCHAR(20), DateOfBirth DATE, IDCardTypeID INTEGER, IDNumber VARCHAR(30),
  PhoneNumber VARCHAR(40), DateDone DATE, Cooperative VARCHAR(60), Latitude FLOAT, Longitude FLOAT,
  FieldAcreage FLOAT, CocoaAcreage FLOAT, YieldEstimate FLOAT, PortraitURL VARCHAR(400),
  PortraitJPGName VARCHAR(200), DataAdded BOOLEAN DEFAULT FALSE, ImportedFile VARCHAR(200), PRIMARY KEY (RowID))
!
-- A diary event's kind.
ALTER TABLE Events ADD COLUMN EventsTypeID INTEGER
!
-- The key columns of the framework's tables, once the tables they name exist: the edit windows show them
-- as pick lists. NULL means none; a 0 would name a row that is not there and is refused.
ALTER TABLE People ADD CONSTRAINT "TitleID" FOREIGN KEY ("TitleID") REFERENCES Types ("ID"),
  ADD CONSTRAINT "GenderID" FOREIGN KEY ("GenderID") REFERENCES Types ("ID"),
  ADD CONSTRAINT "PersonTypeID" FOREIGN KEY ("PersonTypeID") REFERENCES Types ("ID"),
  ADD CONSTRAINT "IDCardTypeID" FOREIGN KEY ("IDCardTypeID") REFERENCES Types ("ID"),
  ADD CONSTRAINT "SocietiesID" FOREIGN KEY ("SocietiesID") REFERENCES Societies ("ID")
!
ALTER TABLE Phones ADD CONSTRAINT "PhonesTypeID" FOREIGN KEY ("PhonesTypeID") REFERENCES Types ("ID")
!
ALTER TABLE Events ADD CONSTRAINT "EventsTypeID" FOREIGN KEY ("EventsTypeID") REFERENCES Types ("ID")
!
-- ---- Farm-mapping CSV files: the store in the data folder that ImportLandMappCSVFile reads ----
CREATE STORE "DataImports" AS LOCAL PATH 'DataImports'
