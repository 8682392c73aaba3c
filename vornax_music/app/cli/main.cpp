#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::fputs("Использование: krt-cli КОМАНДА [ПАРАМЕТРЫ]\n", stderr);
    return 2;
}
