namespace hlvn {}
