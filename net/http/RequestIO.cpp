#include "net/http/RequestIO.h"

// The form and the header list go first; the members then go in reverse
// order, so the part readers are gone before the part files close.
RequestIO::~RequestIO()
{
    if (form)
        curl_mime_free(form);
    if (headerList)
        curl_slist_free_all(headerList);
}
