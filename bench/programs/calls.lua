local function add(a, b)
  return a + b
end
local function scale(a, k)
  return add(a * k, k)
end
local n = 5000000
local total = 0
local i = 0
while i < n do
  total = total + scale(i % 100, 3) - add(i % 10, 1)
  i = i + 1
end
print(total)
