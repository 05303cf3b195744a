-- Example records offered on the first start: a co-op with a depot, two societies, three farmers with
-- their numbers and fields, a port and this season's price. Statements are separated by a line
-- holding "!" alone.
INSERT INTO Regions (Name, FullName) VALUES ('North Co-op', 'North Co-operative Union')
!
INSERT INTO Depots (Name, ReviVazMark, RegionsID) VALUES ('Hill Depot', 'HD', 1)
!
INSERT INTO Societies (Name, FullName, DepotsID, RegionsID, SocietiesStationMark) VALUES
  ('Riverside', 'Riverside Growers Society', 1, 1, 'HD001'), ('Hilltop', 'Hilltop Growers Society', 1, 1, 'HD002')
!
INSERT INTO Ports (Name) VALUES ('Harbour Port')
!
INSERT INTO People (FullName, FirstName, LastName, GenderID, PersonTypeID, DateOfBirth, SocietiesID, SecurityLevelID)
  VALUES ('Ama Mensah', 'Ama', 'Mensah', 10019, 10088, DATE '1975-04-12', 1, 0),
  ('Kofi Boateng', 'Kofi', 'Boateng', 10018, 10088, DATE '1968-11-02', 1, 0),
  ('Esi Owusu', 'Esi', 'Owusu', 10019, 10088, DATE '1982-07-30', 2, 0)
!
INSERT INTO Farmers (ID, ZTIDNum, CoopMember, DateJoined)
  SELECT ID, NewZTIDNum(SocietiesID), TRUE, DATE '2020-10-01' FROM People WHERE PersonTypeID = 10088
!
INSERT INTO FarmFields (FarmersID, SocietiesID, Name, DateDone, AcreageTotal, AcreageCocoa)
  SELECT ID, SocietiesID, 'Home field', DATE '2021-03-01', 4.5, 4 FROM People WHERE PersonTypeID = 10088
!
INSERT INTO Prices (Name, DateStart, ValueOfBag) VALUES ('Season price', YearStartDate(), 800)
