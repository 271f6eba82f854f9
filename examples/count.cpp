// Prints what `ringwalk --count RING` prints: the six start faces' counts
// and their total, one a line. Built against the installed library:
//   c++ -std=c++20 count.cpp $(pkg-config --cflags --libs ringwalk) -o count
#include <iostream>

#include <ringwalk/ringwalk.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: count RING\n";
    return 2;
  }
  ringwalk::Ring ring;
  ringwalk::Counts counts;
  ringwalk::Error error = ringwalk::Ring::read_file(argv[1], ring);
  if (!error) error = ringwalk::count(ring, counts);
  if (error) {
    std::cerr << "count: " << error.message << "\n";
    return 1;
  }
  for (const mpz_class& face : counts.faces) std::cout << face << "\n";
  std::cout << counts.total << "\n";
}
