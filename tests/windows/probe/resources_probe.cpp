// Carries the program's resources; the check reads them from the file.
int main() { return 0; }
