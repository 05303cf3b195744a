if Confirm('Set A on every row of T?') then RunSQL('UPDATE T SET A = 1');
