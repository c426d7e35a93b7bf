local words = {}
local i = 0
while i < 2000 do
  words[i] = string.format("w%d", i)
  i = i + 1
end
local counts = {}
local seed = 42
local n = 3000000
i = 0
while i < n do
  seed = seed * 16807 % 2147483647
  local w = words[seed % 2000]
  if counts[w] ~= nil then
    local c = counts[w]
    c[1] = c[1] + 1
  else
    counts[w] = {1}
  end
  i = i + 1
end
print(counts["w7"][1], counts["w1999"][1])
