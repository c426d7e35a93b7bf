local n = 200
local a = {}
local b = {}
local c = {}
local i = 0
while i < n * n do
  a[#a + 1] = (i % 17) * 0.5
  b[#b + 1] = (i % 13) * 0.25
  c[#c + 1] = 0.0
  i = i + 1
end
i = 0
while i < n do
  local j = 0
  while j < n do
    local sum = 0.0
    local k = 0
    while k < n do
      sum = sum + a[i * n + k + 1] * b[k * n + j + 1]
      k = k + 1
    end
    c[i * n + j + 1] = sum
    j = j + 1
  end
  i = i + 1
end
print(c[1], c[n * n])
