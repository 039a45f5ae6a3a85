#include "net/http/InitLibraries.h"

#include <curl/curl.h>
#include <tinyxml.h>

// OpenSSL 3 locks by itself (its locking-callback setters are empty macros),
// so no locking callbacks are installed here.
void initLibraries()
{
    TiXmlBase::SetCondenseWhiteSpace(false);
    curl_global_init(CURL_GLOBAL_ALL);
}
