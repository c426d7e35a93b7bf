local limit = 200000
local longest = 0
local best = 0
local start = 1
while start < limit do
  local x = start
  local steps = 0
  while x ~= 1 do
    if x % 2 == 0 then
      x = x // 2
    else
      x = 3 * x + 1
    end
    steps = steps + 1
  end
  if steps > longest then
    longest = steps
    best = start
  end
  start = start + 1
end
print(best, longest)
