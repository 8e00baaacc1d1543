/* The smallest dynamically linked C program: the floor for peak memory. */
int main(void) {
  return 0;
}
