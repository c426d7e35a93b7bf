// Process entry of Halvane Studio.
int main() { return 0; }
