begin
  RunSQL('SELECT 1') 
;
end.
