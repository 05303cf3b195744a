var i: Integer;
begin
  Q.First;
  for i:= 0 to DM.RecordCount - 1 do 
  begin 
    
    Q.Next;
  end; 
end.
