local n = 8000
local step = 1
local total = 0
local i = 0
while i < n do
  local j = i
  while j < n do
    total = total + j % 7
    j = j + step
  end
  i = i + step
end
print(total)
