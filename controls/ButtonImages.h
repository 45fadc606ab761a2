#pragma once
// The face images of the image buttons: a grey gradient with two centred lines of bold text
// and a small triangle in the lower right corner, drawn in code.

#include <QPixmap>
#include <QSize>
#include <QString>

#include <vector>

namespace controls {

QPixmap DrawButtonImage(QSize size, const QString& line1, const QString& line2);

// An image list: images of one size, addressed by index.
class TVantImageList {
public:
    explicit TVantImageList(QSize size) : size_(size) {}
    QSize Size() const { return size_; }
    int Count() const { return static_cast<int>(images_.size()); }
    void Add(const QPixmap& image) { images_.push_back(image); }
    // An empty pixmap for an index outside the list.
    QPixmap Image(int index) const;

private:
    QSize size_;
    std::vector<QPixmap> images_;
};

} // namespace controls
