// The URL of the logo as the pages show it, a smaller copy of /logo.png made by the build
// (nuxt.config.ts, shownLogo).
declare module 'virtual:shown-logo' {
  const url: string
  export default url
}
