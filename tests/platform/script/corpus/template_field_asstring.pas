var s: String;
begin
  s := Q.FieldByName('Name').AsString 
;
end.
