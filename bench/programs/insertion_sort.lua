local n = 6000
local arr = {}
local seed = 12345
local i = 0
while i < n do
  seed = (seed * 16807) % 2147483647
  arr[i] = seed % 100000
  i = i + 1
end
i = 1
while i < n do
  local key = arr[i]
  local j = i - 1
  local going = true
  while going do
    if j < 0 then
      going = false
    else
      local v = arr[j]
      if v > key then
        arr[j + 1] = v
        j = j - 1
      else
        going = false
      end
    end
  end
  arr[j + 1] = key
  i = i + 1
end
print(arr[0], arr[n - 1])
