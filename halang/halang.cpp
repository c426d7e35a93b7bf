// Placeholder translation unit so the library exists before its first module lands.
namespace halang {}
