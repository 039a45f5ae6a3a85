#pragma once

#include "tools/webcontent/ContentModel.h"

#include <string>

namespace httplib {
struct Response;
}

class S3Client;

// Answers shared by the single-shot and the multipart upload calls.
namespace UploadAnswers {
// A refusal of the policy request: hash/first/errors/error/code.
void refusePolicy(httplib::Response &response, const ContentModel::Refusal &refusal);
// A refusal of a multipart creation: hash/errors/error/code.
void refuseMultipart(httplib::Response &response, const ContentModel::Refusal &refusal);
// A refusal of a completion: upload/failed/document_revision/errors/code.
void refuseCompletion(httplib::Response &response, const ContentModel::Refusal &refusal);

// Reads back what reached S3 at key (its size must be target.size), records
// its SHA-1 and makes the document or revision; answers with the created
// document or the refusal.
void complete(httplib::Response &response, ContentModel &model, const S3Client &s3, qint64 user,
              const ContentModel::UploadTarget &target, const QString &key);
} // namespace UploadAnswers
