#pragma once

#include "tools/webcontent/ContentModel.h"

#include "tools/webservice/server/ServiceReply.h"

#include <QString>

class S3Client;

// Answers shared by the single-shot and the multipart upload calls.
namespace UploadAnswers {
// A refusal of the policy request: hash/first/errors/error/code.
webservice::ServiceReply refusePolicy(const ContentModel::Refusal &refusal);
// A refusal of a multipart creation: hash/errors/error/code.
webservice::ServiceReply refuseMultipart(const ContentModel::Refusal &refusal);
// A refusal of a completion: upload/failed/document_revision/errors/code.
webservice::ServiceReply refuseCompletion(const ContentModel::Refusal &refusal);

// Reads back what reached S3 at key (its size must be target.size), records
// its SHA-1 and makes the document or revision; answers with the created
// document or the refusal.
webservice::ServiceReply complete(ContentModel &model, const S3Client &s3,
                                  const webservice::ServiceRequest &request,
                                  const ContentModel::UploadTarget &target, const QString &key);
} // namespace UploadAnswers
