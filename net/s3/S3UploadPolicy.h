#pragma once

#include <QString>

// The credentials the web service prepares for one single-shot S3 upload: a
// signed POST policy for one object of one bucket.
struct S3UploadPolicy
{
    QString bucket;
    QString key;
    QString accessKeyId;
    QString policy;
    QString signature;
    bool secure = false; // post over https
};
