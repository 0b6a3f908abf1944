// pen_errors.cpp: the words for each reason a record is refused.
#include "pen/pen_record.h"

namespace pen {

const char* PenRecordErrorText(PenRecordError error) {
    switch (error) {
        case PenRecordError::kNone:
            return "no error";
        case PenRecordError::kNoBuffer:
            return "no record was given";
        case PenRecordError::kTruncatedIdentifier:
            return "the record ends inside its format identifier";
        case PenRecordError::kBadIdentifier:
            return "the format identifier is not \"SDI\"";
        case PenRecordError::kTruncatedVersion:
            return "the record ends inside its version";
        case PenRecordError::kBadVersion:
            return "the version is not \" 10\"";
        case PenRecordError::kTruncatedChannelInclusion:
            return "the record ends inside its channel inclusion field";
        case PenRecordError::kMissingXOrY:
            return "the channels do not include both X and Y";
        case PenRecordError::kTruncatedChannelDescription:
            return "the record ends inside a channel description";
        case PenRecordError::kTruncatedReserved:
            return "the record ends before the reserved byte after the channel descriptions";
        case PenRecordError::kTruncatedBodyFlags:
            return "the record ends before its body";
        case PenRecordError::kTruncatedPointCount:
            return "the record ends inside its number of points";
        case PenRecordError::kPointsPastEnd:
            return "the number of points needs more bytes than the record holds";
        case PenRecordError::kTruncatedExtendedDataLength:
            return "the record ends inside its extended data length";
        case PenRecordError::kExtendedDataPastEnd:
            return "the extended data length reaches past the end of the record";
        case PenRecordError::kTrailingBytes:
            return "bytes follow the end of the record";
        case PenRecordError::kValueOutOfRange:
            return "a value does not fit its channel's range";
        case PenRecordError::kTooManyPoints:
            return "more than 16777215 points";
        case PenRecordError::kExtendedDataTooLong:
            return "extended data longer than 65535 bytes";
        case PenRecordError::kBadScalingValue:
            return "a scaling value's exponent or fraction is out of its range";
        case PenRecordError::kBadConstantChannel:
            return "a constant channel has no value in its description, a point differs from "
                   "it, or every channel is constant";
    }
    return "unknown error";
}

}  // namespace pen
