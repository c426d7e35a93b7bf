// What the users page derives from the hub's users, groups, roles and labels: sorting, the
// search filters, the texts of group names and policies, the permission list and the checks of
// its forms. The records are those of the commands (~/types/hub).
import type { Group, Label, Policy, Role, User } from '~/types/hub'

// Bit 0 of a user's flags marks a locked account; the other bits are the hub's and are kept.
export const LOCKED_FLAG = 1

export function isLocked(user: User): boolean {
  return (user.f & LOCKED_FLAG) !== 0
}

// The flags that lock an unlocked account, or unlock a locked one. Flags are unsigned 32-bit
// numbers, and JavaScript's bit operators give signed ones: >>> 0 turns them back.
export function toggledLockFlags(flags: number): number {
  return ((flags & LOCKED_FLAG) !== 0 ? flags & ~LOCKED_FLAG : flags | LOCKED_FLAG) >>> 0
}

export function sortByText<T>(list: T[], key: (item: T) => string, locale: string): T[] {
  const collator = new Intl.Collator(locale)
  return [...list].sort((a, b) => collator.compare(key(a), key(b)))
}

// The search is an exact, case-sensitive substring of any of the texts.
function matches(search: string, ...texts: string[]): boolean {
  return search === '' || texts.some((t) => t.includes(search))
}

export const filterUsers = (users: User[], search: string) => users.filter((u) => matches(search, u.i, u.n))
export const filterGroups = (groups: Group[], search: string) => groups.filter((g) => matches(search, g.n))
export const filterLabels = (labels: Label[], search: string) => labels.filter((l) => matches(search, l.i, l.d))
export const filterRoles = (roles: Role[], search: string) =>
  roles.filter((r) => matches(search, r.i, r.r.join(', '), r.p.join(', ')))
export const filterPermissions = (perms: { i: string }[], search: string) => perms.filter((p) => matches(search, p.i))

// The names of the loaded groups the user belongs to, in the order of the groups list; ids
// without a loaded group are left out.
export function groupNames(user: User, groups: Group[]): string {
  if (user.g.length === 0) return '-'
  return groups.filter((g) => user.g.includes(g.i)).map((g) => g.n).join(', ')
}

// The loaded group record of each id, in the order of the ids.
export function memberGroups(ids: number[], groups: Group[]): Group[] {
  const out: Group[] = []
  for (const id of ids) {
    const group = groups.find((g) => g.i === id)
    if (group) out.push(group)
  }
  return out
}

// "-" for no policy, else each role with its labels in parentheses.
export function policyText(policies: Policy[]): string {
  if (policies.length === 0) return '-'
  return policies.map((p) => (p.l.length ? `${p.r} (${p.l.join(', ')})` : p.r)).join(', ')
}

// One line of the policy editor: the role and its first label.
export function policyLine(policy: Policy): string {
  return policy.l.length ? `${policy.r} (labels: ${policy.l[0]}) ` : policy.r
}

// The same role and the same set of labels.
export function samePolicy(a: Policy, b: Policy): boolean {
  return a.r === b.r && a.l.length === b.l.length && a.l.every((l) => b.l.includes(l)) && b.l.every((l) => a.l.includes(l))
}

// Every permission of every role, once per role that includes it, sorted.
export function permissionsOf(roles: Role[], locale: string): { i: string }[] {
  return sortByText(roles.flatMap((r) => r.p.map((i) => ({ i }))), (p) => p.i, locale)
}

// The key of a permission's description in the message table.
export function permissionKey(permission: string): string {
  return `users.permissions.${permission.replaceAll('.', '_')}`
}

export const copyRecords = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T

export interface NewUserCheck {
  invalid?: 'username' | 'displayName' | 'password'
  message: string
}

// The new-user form's rules, the first one that fails.
export function checkNewUser(form: { username: string; displayName: string; password: string }, users: User[]): NewUserCheck {
  if (form.username === '') return { invalid: 'username', message: '' }
  if (form.displayName === '') return { invalid: 'displayName', message: '' }
  if (form.password.length < 8) return { invalid: 'password', message: "password doesn't meet requirements" }
  if (users.some((u) => u.i === form.username)) return { invalid: 'username', message: 'user already exists' }
  return { message: '' }
}

export function checkNewGroup(name: string, groups: Group[]): string {
  if (name === '') return 'name is required'
  if (groups.some((g) => g.n === name)) return 'group already exists'
  return ''
}

export interface NewLabelCheck {
  invalid?: 'name' | 'description'
  message: string
}

export function checkNewLabel(form: { name: string; description: string }, labels: Label[]): NewLabelCheck {
  if (form.name === '') return { invalid: 'name', message: 'label name is required' }
  if (form.description === '') return { invalid: 'description', message: 'label description is required' }
  if (labels.some((l) => l.i === form.name)) return { invalid: 'name', message: 'label already exists' }
  return { message: '' }
}
