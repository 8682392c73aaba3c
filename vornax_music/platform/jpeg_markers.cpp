#include "vornax_music/platform/jpeg_markers.h"

namespace vornax {

JpegMarkers::JpegMarkers(const uchar* data, qsizetype size) : data_(data), size_(size) {
    ended_ = size_ < 2 || data_[0] != 0xFF || data_[1] != 0xD8;
}

JpegMarkers::JpegMarkers(const QByteArray& data)
    : JpegMarkers(reinterpret_cast<const uchar*>(data.constData()), data.size()) {}

std::optional<JpegSegment> JpegMarkers::next() {
    if (ended_) return std::nullopt;
    ended_ = true;  // until a whole segment is read
    if (pos_ + 1 >= size_) {
        ran_out_ = true;
        return std::nullopt;
    }
    if (data_[pos_] != 0xFF) return std::nullopt;
    while (pos_ + 1 < size_ && data_[pos_ + 1] == 0xFF) ++pos_;  // fill bytes
    if (pos_ + 1 >= size_) {
        ran_out_ = true;
        return std::nullopt;
    }
    JpegSegment segment;
    segment.marker = data_[pos_ + 1];
    segment.offset = pos_ + 2;
    const std::uint8_t m = segment.marker;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
        pos_ = segment.offset;
        ended_ = false;
        return segment;
    }
    if (segment.offset + 2 > size_) {
        ran_out_ = true;
        return std::nullopt;
    }
    segment.length = (int(data_[segment.offset]) << 8) | int(data_[segment.offset + 1]);
    if (segment.length < 2) return std::nullopt;
    pos_ = segment.offset + segment.length;
    ended_ = m == 0xDA;  // entropy-coded data follow a start of scan
    return segment;
}

JpegEnd jpeg_end(const uchar* data, qsizetype size) {
    JpegMarkers markers(data, size);
    qsizetype scan_start = -1;
    while (const std::optional<JpegSegment> segment = markers.next()) {
        if (segment->marker == 0xD9) return JpegEnd::none;
        if (segment->marker == 0xDA) {
            scan_start = segment->offset + segment->length;
            break;
        }
    }
    if (scan_start < 0) return markers.ran_out() ? JpegEnd::cut : JpegEnd::none;
    for (qsizetype i = size - 2; i >= scan_start; --i) {
        if (data[i] == 0xFF && data[i + 1] == 0xD9) return JpegEnd::whole;
    }
    return JpegEnd::cut;
}

std::optional<JpegSize> jpeg_frame_size(const QByteArray& data) {
    const auto byte = [&data](qsizetype i) { return int(quint8(data.at(i))); };
    JpegMarkers markers(data);
    while (const std::optional<JpegSegment> segment = markers.next()) {
        const std::uint8_t m = segment->marker;
        if (m == 0xD9 || m == 0xDA) return std::nullopt;  // no frame header before the image
        const bool start_of_frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (!start_of_frame) continue;
        const qsizetype at = segment->offset;
        if (segment->length < 7 || at + 7 > data.size()) return std::nullopt;
        const JpegSize size{(byte(at + 5) << 8) | byte(at + 6), (byte(at + 3) << 8) | byte(at + 4)};
        if (size.width == 0 || size.height == 0) return std::nullopt;
        return size;
    }
    return std::nullopt;
}

}  // namespace vornax
