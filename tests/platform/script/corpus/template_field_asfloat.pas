var f: Double;
begin
  f := Q.FieldByName('Qty').AsFloat 
;
end.
