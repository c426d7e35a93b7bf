namespace halvane::testing {}
