-- The expected output beside this script is wrong on purpose.
SELECT 1 AS One;
