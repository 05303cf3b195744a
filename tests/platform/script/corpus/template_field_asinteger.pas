var n: Integer;
begin
  n := Q.FieldByName('ID').AsInteger 
;
end.
