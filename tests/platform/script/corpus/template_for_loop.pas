var i: Integer;
begin
  for i:= 0 to 9 do 
  begin 
    
  end; 
end.
