// Sets of values kept by key, where a key is dropped with its last value.

// Adds the value to the key's set; the returned function takes it out again.
export function addKeyed<K, V>(sets: Map<K, Set<V>>, key: K, value: V): () => void {
  let set = sets.get(key)
  if (!set) sets.set(key, (set = new Set()))
  set.add(value)
  const own = set
  return () => {
    own.delete(value)
    if (own.size === 0 && sets.get(key) === own) sets.delete(key)
  }
}
