begin
  RunSQL(' UPDATE Stock' +
      ' SET Qty = 0' +
      ' WHERE ID = ' + IntToStr(DM.ID))
end.
