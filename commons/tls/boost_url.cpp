// Boost.URL is compiled here, once for the whole program; everything else includes
// <boost/url.hpp> and uses it as a header library.
#include <boost/url/src.hpp>
