// Totals the rows of Q and stores the total through the database.
var
  i: Integer;
  Total: Double;
begin
  Q.First;
  for i := 0 to DM.RecordCount - 1 do
  begin
    Total := Total + Q.FieldByName('Qty').AsFloat;
    Q.Next;
  end;
  if Total > 0 then
    RunScript('UPDATE Totals SET Qty = ' + FloatToStr(Total) + ';' + #13 +
              'UPDATE Totals SET Stamp = CURRENT_TIMESTAMP;');
  Refresh;
end.
