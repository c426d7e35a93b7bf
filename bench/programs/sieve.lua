local n = 900000
local flags = {}
local i = 0
while i <= n do
  flags[#flags + 1] = true
  i = i + 1
end
local count = 0
i = 2
while i <= n do
  if flags[i] then
    count = count + 1
    local j = i * 2
    while j <= n do
      flags[j] = false
      j = j + i
    end
  end
  i = i + 1
end
print(count)
