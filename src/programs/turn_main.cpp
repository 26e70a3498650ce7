// pellivant-turn: what yt-dlp runs before each download of a one-process run (its --exec before_dl
// command). It connects to the run's turn server, a local socket (Linux) or a named pipe (Windows)
// that Pellivant owns, says which lane and video it stands for, and waits until Pellivant gives it the
// turn. It reads nothing from its standard input and writes nothing: whatever handles the shell gives
// it, the wait is the same.
//
//   pellivant-turn SERVER LANE NUMBER
//
// Exits with 0 once the turn has come, with 1 when the server is gone or ends the connection first,
// so that yt-dlp never downloads without its turn.
#include <cstdio>
#include <cstring>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

using Connection = HANDLE;

Connection connect_to(const wchar_t* server)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        HANDLE pipe =
            CreateFileW(server, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            return pipe;
        // Every instance of the pipe is busy for a moment: wait for one.
        if (GetLastError() != ERROR_PIPE_BUSY || !WaitNamedPipeW(server, 2000))
            Sleep(20);
    }
    return INVALID_HANDLE_VALUE;
}

bool send_all(Connection connection, const std::string& text)
{
    DWORD written = 0;
    return WriteFile(connection, text.data(), DWORD(text.size()), &written, nullptr) &&
           written == text.size();
}

int receive(Connection connection, char* buffer, int size)
{
    DWORD read = 0;
    if (!ReadFile(connection, buffer, DWORD(size), &read, nullptr))
        return -1;
    return int(read);
}

#else

using Connection = int;

Connection connect_to(const char* server)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(server) >= sizeof address.sun_path)
        return -1;
    std::strcpy(address.sun_path, server);
    const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0)
        return -1;
    if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(connection);
        return -1;
    }
    return connection;
}

bool send_all(Connection connection, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t sent = ::send(connection, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        done += std::size_t(sent);
    }
    return true;
}

int receive(Connection connection, char* buffer, int size)
{
    for (;;) {
        const ssize_t got = ::recv(connection, buffer, std::size_t(size), 0);
        if (got < 0 && errno == EINTR)
            continue;
        return int(got);
    }
}

#endif

int wait_for_turn(Connection connection, const std::string& lane, const std::string& number)
{
    if (!send_all(connection, lane + ' ' + number + '\n'))
        return 1;
    std::string answer;
    char buffer[64];
    while (answer.find('\n') == std::string::npos) {
        const int got = receive(connection, buffer, int(sizeof buffer));
        if (got <= 0)
            return 1;
        answer.append(buffer, std::size_t(got));
    }
    return answer.rfind("go\n", 0) == 0 ? 0 : 1;
}

} // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t* argv[])
{
    if (argc != 4) {
        std::fputs("usage: pellivant-turn SERVER LANE NUMBER\n", stderr);
        return 2;
    }
    const auto narrow = [](const wchar_t* text) {
        std::string out;
        for (; *text; ++text)
            out += char(*text < 128 ? *text : '?');
        return out;
    };
    const HANDLE connection = connect_to(argv[1]);
    if (connection == INVALID_HANDLE_VALUE)
        return 1;
    const int status = wait_for_turn(connection, narrow(argv[2]), narrow(argv[3]));
    CloseHandle(connection);
    return status;
}
#else
int main(int argc, char* argv[])
{
    if (argc != 4) {
        std::fputs("usage: pellivant-turn SERVER LANE NUMBER\n", stderr);
        return 2;
    }
    const int connection = connect_to(argv[1]);
    if (connection < 0)
        return 1;
    const int status = wait_for_turn(connection, argv[2], argv[3]);
    ::close(connection);
    return status;
}
#endif
