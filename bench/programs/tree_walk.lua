local empty = {}
local seed = 7
local level = {}
local i = 0
while i < 32768 do
  seed = seed * 16807 % 2147483647
  level[#level + 1] = {seed % 1000, empty, empty}
  i = i + 1
end
while #level > 1 do
  local above = {}
  local j = 0
  while j < #level do
    seed = seed * 16807 % 2147483647
    above[#above + 1] = {seed % 1000, level[j + 1], level[j + 2]}
    j = j + 2
  end
  level = above
end
local root = level[1]
local stack = {}
i = 0
while i < 64 do
  stack[#stack + 1] = empty
  i = i + 1
end
local total = 0
local r = 0
while r < 40 do
  stack[1] = root
  local sp = 1
  while sp > 0 do
    sp = sp - 1
    local node = stack[sp + 1]
    total = total + node[1]
    local left = node[2]
    if #left > 0 then
      stack[sp + 1] = left
      stack[sp + 2] = node[3]
      sp = sp + 2
    end
  end
  r = r + 1
end
print(total)
