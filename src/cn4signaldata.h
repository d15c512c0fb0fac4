#pragma once

#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

namespace mdf::detail {

class Cn4Block;

// The variable-length values of an MDF 4 channel. A Vlsd channel's record
// field holds the offset of its value in the channel's signal data, a stream
// of entries (u32 little-endian length, then the bytes), unless the values are
// the records of a separate variable-length channel group (VLSD record id not
// 0), whose record is the value itself. A Mlsd channel's field has a fixed
// width and the actual length is the value of its length channel. Every
// other channel holds its text or bytes in the record with a fixed width.

/// Stores a text: in the signal data (with its 0x00, shared with an equal
/// earlier value) and its offset in the record for a Vlsd channel, else in
/// the record's field.
void SetTextValue(Cn4Block& channel, const std::string& value, bool valid);
/// Stores bytes as SetTextValue does, without a terminating 0x00.
void SetByteArrayValue(Cn4Block& channel, const std::vector<uint8_t>& value, bool valid);
/// Decodes a text value of a record as UTF-8; false when the value does not
/// lie in the record or the signal data, or cannot be decoded.
bool GetTextValue(const Cn4Block& channel, const std::vector<uint8_t>& record, std::string& value);
/// The bytes of a value; false when they do not lie in the record or the
/// signal data.
bool GetByteArrayValue(const Cn4Block& channel, const std::vector<uint8_t>& record,
                       std::vector<uint8_t>& value);

/// Appends one entry to the signal data without sharing equal values;
/// returns its offset.
uint64_t AddSignalData(Cn4Block& channel, const std::vector<uint8_t>& data);
/// Writes the signal data at the end of the file and links it from the
/// channel: one SD block, or when compressing more than 100 bytes one DZ
/// block, or above 4000000 bytes an HL list of DZ blocks. A compression that
/// fails falls back to the plain SD block. Returns the bytes written.
uint64_t WriteSignalData(Cn4Block& channel, std::streambuf& buffer, bool compress);
/// Writes signal data that the caller keeps (size bytes of data from its
/// start) as WriteSignalData writes the channel's own, a piece at a time.
/// Throws when data ends early.
uint64_t WriteSignalData(Cn4Block& channel, std::streambuf& buffer, bool compress,
                         std::streambuf& data, uint64_t size);
/// Loads the signal data of the channel's data blocks into memory.
void ReadSignalData(Cn4Block& channel, std::streambuf& buffer);
/// Why the value of a Vlsd channel's record, counted `sample` in its group,
/// cannot be read from the signal data that the channel's blocks hold: its
/// offset, read from the record and not marked invalid there, or the length
/// of the entry at it, runs past them. Empty where the value lies in them,
/// is marked absent, has no signal data blocks to lie in (nothing was
/// loaded), or was cut by the end of a file left unfinished, where the
/// logger stopped writing (read as absent, as a value never written).
[[nodiscard]] std::string SignalDataFault(const Cn4Block& channel,
                                          const std::vector<uint8_t>& record, uint64_t sample);

}  // namespace mdf::detail
