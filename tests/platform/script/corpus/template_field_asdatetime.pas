var d: TDateTime;
begin
  d := Q.FieldByName('Born').AsDateTime 
;
end.
