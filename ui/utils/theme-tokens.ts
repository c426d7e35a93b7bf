// Tokens the studio sets over Aura's, in the preset of the build and in every preset the
// appearance settings apply at run time.

// Muted text one shade darker than Aura's in the light scheme: Aura's reads below 4.5:1 on the
// tinted page background.
export const lightTextTokens = { mutedColor: '{surface.600}' }

// Text in the primary colour (links, text and outlined buttons, selected tabs) two shades darker
// than Aura's in the light scheme, like the primary buttons: the 500 shade reads at about 2.7:1 on
// the page background.
export const lightPrimaryTokens = { color: '{primary.700}', hoverColor: '{primary.800}', activeColor: '{primary.900}' }

// Muted text one shade lighter than Aura's in the dark scheme: Aura's reads below 4.5:1 on the
// dialogs' lighter background.
export const darkTextTokens = { mutedColor: '{surface.300}' }

// Message texts one shade further from their tinted background than Aura's, so that they read at
// 4.5:1 or more in both schemes. In the light scheme primary buttons two shades darker than
// Aura's, whose white label on the 500 shade reads at about 2.8:1 (the dark scheme's dark label
// on the 400 shade already reads well), and the label of outlined secondary buttons one shade
// darker, like the muted text; in the dark scheme that label, the secondary buttons' label and the
// secondary tag's text one shade lighter, for the dialogs' background. The primary tag's text one
// shade darker in the light scheme, on its tinted background.
export const componentTokens = {
  button: {
    colorScheme: {
      light: {
        root: {
          primary: {
            background: '{primary.700}', hoverBackground: '{primary.800}', activeBackground: '{primary.900}',
            borderColor: '{primary.700}', hoverBorderColor: '{primary.800}', activeBorderColor: '{primary.900}',
          },
        },
        outlined: { secondary: { color: '{surface.600}' } },
      },
      dark: {
        root: { secondary: { color: '{surface.200}', hoverColor: '{surface.100}', activeColor: '{surface.0}' } },
        outlined: { secondary: { color: '{surface.300}' } },
      },
    },
  },
  tag: {
    colorScheme: {
      light: { primary: { color: '{primary.800}' } },
      dark: { secondary: { color: '{surface.200}' } },
    },
  },
  message: {
    colorScheme: {
      light: { info: { color: '{blue.700}' }, success: { color: '{green.700}' }, warn: { color: '{yellow.800}' }, error: { color: '{red.700}' } },
      dark: { info: { color: '{blue.400}' }, success: { color: '{green.400}' }, warn: { color: '{yellow.400}' }, error: { color: '{red.400}' } },
    },
  },
}
