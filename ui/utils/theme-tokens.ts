// Tokens the studio sets over Aura's, in the preset of the build and in every preset the
// appearance settings apply at run time.

// Muted text one shade darker than Aura's in the light scheme: Aura's reads below 4.5:1 on the
// tinted page background.
export const lightTextTokens = { mutedColor: '{surface.600}' }

// Message texts one shade further from their tinted background than Aura's, so that they read at
// 4.5:1 or more in both schemes.
export const componentTokens = {
  message: {
    colorScheme: {
      light: { info: { color: '{blue.700}' }, success: { color: '{green.700}' }, warn: { color: '{yellow.800}' }, error: { color: '{red.700}' } },
      dark: { info: { color: '{blue.400}' }, success: { color: '{green.400}' }, warn: { color: '{yellow.400}' }, error: { color: '{red.400}' } },
    },
  },
}
