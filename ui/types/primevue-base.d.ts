// PrimeVue's registry of loaded core styles, which its package ships without declarations.
declare module '@primevue/core/base' {
  const Base: {
    isStyleNameLoaded(name: string): boolean
    setLoadedStyleName(name: string): void
    clearLoadedStyleNames(): void
  }
  export default Base
}
