local m = {}
local keys = {}
local i = 0
while i < 1000 do
  local k = string.format("key%d", i)
  m[k] = i
  keys[i] = k
  i = i + 1
end
local n = 8000000
local total = 0
i = 0
while i < n do
  total = total + m[keys[i % 1000]]
  i = i + 1
end
print(total)
