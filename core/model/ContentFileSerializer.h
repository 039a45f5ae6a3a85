#pragma once

#include <QByteArray>

class AccountContent;

// Writes the content file's document: the bytes Qt's streaming XML writer
// makes with automatic formatting (four spaces a level, empty elements
// self-closing), produced directly because the file is saved after every
// sync operation and the general writer costs several times the disk write.
class ContentFileSerializer
{
public:
    static QByteArray serialize(const AccountContent &content);
};
