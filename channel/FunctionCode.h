#pragma once

#include <QtGlobal>

// What a request asks of the other end; carried on the wire as a quint32.
enum class FUNCTION_CODE : quint32
{
    GET_ROOT_PATH = 1,
    MENU_ACTION = 4,
    MENU_ITEMS = 5,
};

// The first byte of every message says which record follows.
enum class ComMessageKind : qint8
{
    Request = 0,
    Reply = 1,
};
