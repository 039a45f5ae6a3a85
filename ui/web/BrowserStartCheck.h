#pragma once

#include <QProcessEnvironment>
#include <QString>

// Whether the embedded browser can start in this process. Its engine ends
// the whole process, without a word, when it starts as the root user with
// its sandbox on; a window must find that out before it builds a browser.
class BrowserStartCheck
{
public:
    // Empty when the browser can start here, else the user's text of why not.
    static QString obstacle();
    static QString obstacle(unsigned effectiveUserId, const QProcessEnvironment &environment);
};
