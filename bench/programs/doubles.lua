local n = 10000000
local x = 0.5
local y = 0.25
local i = 0
while i < n do
  x = x * 0.5 + y * 0.25 + 1.0
  y = y * 0.75 + x * 0.125
  i = i + 1
end
print(x, y)
